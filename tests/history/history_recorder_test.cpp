// The recorder over a real store, fed through the session's parser: what the history keeps of a chat
// whose transcript the service sends again when it is transferred.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/temp_dir.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#include "session/own_message.h"
#include "session/session_fixture.h"
#include "session/transcript.h"

namespace morvale::test {
namespace {

class HistoryRecorderTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        recorder_ = std::make_unique<HistoryRecorder>(*client, writer_, reader_);
        client->RegisterWindow(recorder_.get());
    }
    void TearDown() override { client->UnregisterWindow(recorder_.get()); }

    TempDir dir_;
    HistoryWriter writer_{dir_ / "h.sqlite"};
    HistoryStore reader_{dir_ / "h.sqlite"};
    std::unique_ptr<HistoryRecorder> recorder_;
};

// A file sent before the chat is handed to a colleague is one line, named by its file name, in its
// place: the service's copy of the transcript (which links the file) adds nothing for it.
TEST_F(HistoryRecorderTest, AFileSentBeforeATransferIsKeptOnceByName) {
    Feed(Frame(106, {"v1", "1.2.3.4", "1700000000", "", "", "北京", "T", "http://site/p", "", "", ""}) +
         Frame(108, {"1", "x", "v1", "c1", "g1", "r1", "1700000300", "", "question"}) +
         Frame(109, {"v1", "1700000500", "r1", "op1", "op01", "Alice", "", "", ""}));
    Visitor& v = *client->visitors()[0];
    ASSERT_EQ(v.state, vsChatMine);
    WriteFile(dir_ / "报价单.pdf", "%PDF");
    ASSERT_EQ(SendOwnFile(*client, v, dir_ / "报价单.pdf").result, OwnSendResult::Sent);
    recorder_->Sync(v);
    SendOwnMessage(*client, v, "thanks", false);
    recorder_->Sync(v);

    // Handed to Bob: the service's copy, the question as asked, then its own stamps a moment later
    // and the file as a link.
    ASSERT_NE(v.chat->content[0].find("question"), std::string::npos);
    const std::string serviceCopy =
        v.chat->content[0] + "\r\n" +
        OwnMessageFragment("Alice", "发送文件：<a href='/files/1/x' target='_blank'>报价单.pdf</a>",
                           ServiceNow() + 1.0 / 86400) +
        "\r\n" + OwnMessageFragment("Alice", "thanks", ServiceNow() + 1.0 / 86400);
    Feed(Frame(133, {"v1", "r1", "op2", "op02", "Bob", "1700000800", serviceCopy}));
    writer_.Flush();

    const auto stored = reader_.ConversationByKey("r1");
    ASSERT_TRUE(stored);
    std::vector<std::string> files;
    for (const LineRecord& line : stored->lines)
        if (line.html.find("报价单.pdf") != std::string::npos) files.push_back(line.html);
    ASSERT_EQ(files.size(), 1u) << testing::PrintToString(files);
    EXPECT_NE(files[0].find("发送文件 “报价单.pdf”"), std::string::npos) << files[0];
    EXPECT_EQ(files[0].find(dir_.path()), std::string::npos) << files[0];
    // In time order: the file, then the message after it, then the transfer's notice.
    ASSERT_GE(stored->lines.size(), 3u);
    EXPECT_NE(stored->lines[stored->lines.size() - 3].html.find("报价单.pdf"), std::string::npos);
    EXPECT_NE(stored->lines[stored->lines.size() - 2].html.find("thanks"), std::string::npos);
}

}  // namespace
}  // namespace morvale::test
