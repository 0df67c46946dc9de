/*
 * Checks that HistoryWriter runs posted callbacks against its own HistoryStore on the given path.
 * Once Flush returns, their writes can be seen through a separately opened HistoryStore. A
 * HistoryError thrown by one callback is reported through lastError, and later posts still run.
 * When the writing process is killed mid-stream, the file can still be opened and holds a gap-free
 * prefix of the lines.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/temp_dir.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "support/until.h"

namespace morvale {
namespace {

LineRecord Numbered(int i) {
    const std::string text = "line " + std::to_string(i);
    // The time grows by a millionth per index, so lines stay ordered under one base time (i = 5
    // gives 46000.000005); the same "line i" text fills both the markup and the plain field.
    return {LineKind::VisitorMessage, "v", 46000 + i / 1e6, "<p>" + text + "</p>", text};
}

TEST(HistoryWriter, FlushMeansCommittedForOtherConnections) {
    test::TempDir dir;
    const std::string path = dir / "w.sqlite";
    HistoryWriter writer(path);
    HistoryStore reader(path);
    ConversationRecord chat;
    chat.key = "r1";
    chat.startTime = 46000;
    writer.Post([chat](HistoryStore& s) { s.UpsertConversation(chat); });
    // With 500 posts queued behind the upsert, the count checked below only holds if Flush waits
    // until all of them are committed, not merely dequeued.
    for (int i = 0; i < 500; ++i) writer.Post([i](HistoryStore& s) { s.AddLine("r1", Numbered(i)); });
    writer.Flush();
    EXPECT_EQ(reader.LineCount(), 500);
    EXPECT_EQ(writer.lastError(), "");
}

TEST(HistoryWriter, FailureIsReportedAndLaterWritesGoOn) {
    test::TempDir dir;
    const std::string path = dir / "w.sqlite";
    HistoryWriter writer(path);
    writer.Post([](HistoryStore& s) { s.AddTransfer("r1", 1, "x"); });  // no such chat: nothing, no failure
    // Each callback's error is caught on its own, so this one must not stop the two posts that
    // follow it.
    writer.Post([](HistoryStore&) { throw HistoryError("disk full"); });
    ConversationRecord chat;
    chat.key = "r1";
    writer.Post([chat](HistoryStore& s) { s.UpsertConversation(chat); });
    writer.Post([](HistoryStore& s) { s.AddLine("r1", Numbered(1)); });
    writer.Flush();
    EXPECT_EQ(writer.lastError(), "disk full");
    // A count of exactly one proves the line added after the thrown error was still written.
    EXPECT_EQ(HistoryStore(path).LineCount(), 1);
}

// A process that records without end is killed: the file opens, is sound and holds an unbroken run
// of lines, at least as many as were seen committed before the kill.
TEST(HistoryWriter, KilledWriterLeavesEverythingCommitted) {
    test::TempDir dir;
    const std::string path = dir / "crash.sqlite";
    HistoryStore(path).LineCount();  // made before the child, so that both see the same file

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HistoryWriter writer(path);
        ConversationRecord chat;
        chat.key = "r1";
        writer.Post([chat](HistoryStore& s) { s.UpsertConversation(chat); });
        // The loop never ends, so the child only exits through the kill; it flushes after i = 99,
        // 199, 299 and so on, giving commits of 100 lines at a time.
        for (int i = 0;; ++i) {
            writer.Post([i](HistoryStore& s) { s.AddLine("r1", Numbered(i)); });
            if (i % 100 == 99) writer.Flush();
        }
    }
    std::int64_t seen = 0;
    {
        HistoryStore watcher(path);
        // The watcher closes at the end of this block, before the kill, and seen keeps the last
        // count read, which is at least 2000.
        EXPECT_TRUE(test::Until([&] { return (seen = watcher.LineCount()) >= 2000; }));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    HistoryStore after(path);
    const auto chat = after.ConversationByKey("r1");
    ASSERT_TRUE(chat);
    ASSERT_GE(static_cast<std::int64_t>(chat->lines.size()), seen);
    // The lines must run 0, 1, 2, … with no hole, so no commit is torn or reordered, and there may
    // be more lines than were seen.
    for (std::size_t i = 0; i < chat->lines.size(); ++i) ASSERT_EQ(chat->lines[i].plain, "line " + std::to_string(i));
    SearchFilter f;
    f.words = "line " + std::to_string(seen - 1);
    EXPECT_EQ(after.Search(f).size(), 1u);
}

}  // namespace
}  // namespace morvale
