/*
 * Checks two things: how LinkHealth tracks whether the service is answering, and how own messages
 * still waiting to be confirmed are marked in a shown transcript. The first test runs short
 * sequences of steps through one fresh LinkHealth per case. It checks the value each call returns
 * (whether that step changed the answering state), then the final answering flag and reason. The
 * second test checks that UnconfirmedLine inserts a note only into own-message entries. It then
 * checks that MarkUnconfirmed keeps a ChatTranscriptPieces result's text and piece ends in step.
 */
#include "session/link_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "protocol/out_packet.h"
#include "session/transcript.h"

namespace morvale {
namespace {

// Each step's evidence, whether the service answers after it and whether the step changed that.
TEST(LinkHealth, EachRequestsFateIsEvidence) {
    // Three request kinds are handed to GivenUp: a plain command, an upload and a download; the
    // cases show that only the command's loss counts against answering.
    OutKeepalivePacket command;
    OutFAQUpPacket upload("/tmp/lib.xml");
    OutFAQFromUrlPacket download("/faq/x.xml", "/tmp/x.xml");
    enum Step { Answered, AttemptFailed, CommandGivenUp, UploadGivenUp, DownloadGivenUp, PushFailed };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> changed;
        bool answering;
    } cases[] = {
        {"AnsweredIsTheStart", {Answered}, {false}, true},
        {"AFailedAttemptAtOnce", {AttemptFailed, AttemptFailed}, {true, false}, false},
        {"AnAnswerEndsIt", {AttemptFailed, Answered, Answered}, {true, true, false}, true},
        {"ACommandGivenUp", {CommandGivenUp}, {true}, false},
        {"ThePushNotConnecting", {PushFailed}, {true}, false},
        // A file refused (too large, not found) says nothing of the service's answering.
        {"FilesSayNothing", {UploadGivenUp, DownloadGivenUp}, {false, false}, true},
        {"NorDoTheyEndIt", {AttemptFailed, UploadGivenUp}, {true, false}, false},
    };
    // A fresh LinkHealth per case keeps one case's failures from leaking into the next; each
    // starts answering with an empty reason.
    for (const auto& c : cases) {
        LinkHealth health;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            bool changed = false;
            switch (c.steps[i]) {
                case Answered:
                    changed = health.Answered();
                    break;
                case AttemptFailed:
                    // AttemptFailed returns true only when it flips answering off; a second
                    // failure in a row returns false, as AFailedAttemptAtOnce shows.
                    changed = health.AttemptFailed("read time-out");
                    break;
                case CommandGivenUp:
                    changed = health.GivenUp(&command, "read time-out");
                    break;
                case UploadGivenUp:
                    changed = health.GivenUp(&upload, "HTTP 413");
                    break;
                case DownloadGivenUp:
                    changed = health.GivenUp(&download, "HTTP 404");
                    break;
                case PushFailed:
                    // A null packet is how a failed push connection is reported, and it counts
                    // against answering like a lost command.
                    changed = health.GivenUp(nullptr, "connection refused");
                    break;
            }
            // The case name and step index identify which step of which sequence returned the
            // wrong change flag.
            EXPECT_EQ(changed, c.changed[i]) << c.name << " step " << i;
        }
        EXPECT_EQ(health.answering(), c.answering) << c.name;
        // The reason is empty exactly while answering, so every non-answering state carries the
        // text of the failure that caused it.
        EXPECT_EQ(health.reason().empty(), c.answering) << c.name;
    }
}

TEST(UnconfirmedLines, OnlyTheOwnMessagesWaitingAreMarkedInTheShownTranscript) {
    // Both fragments share one author and time and differ only in their text, so marking must pick
    // the line by its whole text.
    const std::string waiting = OwnMessageFragment("Alice", "where is it?", UnixToLocal(1700000000));
    const std::string confirmed = OwnMessageFragment("Alice", "hello", UnixToLocal(1700000000));
    const std::string marked = UnconfirmedLine(waiting);
    EXPECT_NE(marked, waiting);
    EXPECT_NE(marked.find("（等待发送）"), std::string::npos);
    // The note follows the time stamp in the entry's title; the rest of the entry is as it was.
    const std::size_t note = marked.find(" <span class='unconfirmed'");
    ASSERT_NE(note, std::string::npos);
    // Cutting out the note, from its opening span to the end of its 7-byte closing "</span>",
    // gives back the unmarked line byte for byte.
    EXPECT_EQ(marked.substr(0, note) + marked.substr(marked.find("</span>", note) + 7), waiting);
    EXPECT_LT(marked.find("createTime"), note);
    EXPECT_LT(note, marked.find("where is it?"));
    // Other lines stay as they are.
    const std::string notice = NoticeFragment("对话已结束", UnixToLocal(1700000000));
    // Notices and plain text are not own messages and come back unchanged.
    EXPECT_EQ(UnconfirmedLine(notice), notice);
    EXPECT_EQ(UnconfirmedLine("plain"), "plain");

    Visitor v;
    v.ip = "1.2.3.4";
    NewChat(v, "r1", "op1", "op01", "Alice", UnixToLocal(1700000000));
    // Three lines: a visitor message, a confirmed own message and one still waiting.
    v.chat->content = {VisitorMessageFragment(v, "hi", UnixToLocal(1700000000)), confirmed, waiting};
    TranscriptText shown = ChatTranscriptPieces(v);
    const TranscriptText plain = shown;
    // An empty waiting set must leave the text exactly as ChatTranscriptPieces built it.
    MarkUnconfirmed(shown, {});
    EXPECT_EQ(shown.text, plain.text);
    MarkUnconfirmed(shown, {waiting});
    // Only the waiting line is swapped for its marked form; each line is still followed by CRLF.
    EXPECT_EQ(shown.text, v.chat->content[0] + "\r\n" + confirmed + "\r\n" + marked + "\r\n");
    ASSERT_EQ(shown.pieceEnds.size(), plain.pieceEnds.size());
    EXPECT_EQ(shown.pieceEnds.back(), shown.text.size());
    // The pieces run visitor line, CRLF, confirmed line, CRLF, marked line, CRLF, so index 4 is
    // the marked line and it ends 2 bytes (the last CRLF) before the text does.
    EXPECT_EQ(shown.pieceEnds[4], shown.text.size() - 2);  // the marked line ends where its piece does
}

}  // namespace
}  // namespace morvale
