/*
 * Tests ReLoginPolicy's retry schedule and the sending of own messages and files. The ReLogin
 * fixture registers a policy whose hooks record each wait asked for, each start and each end. It
 * feeds lost-sign-in frames, timed-out sign-in requests and sign-in replies, then drives retries
 * by calling OnTimer. The last test sends messages and files through SendOwnMessage and
 * SendOwnFile and checks the transcript entries and requests that result.
 */
#include <gtest/gtest.h>

#include "../core/temp_dir.h"

#include "session/own_message.h"
#include "session/relogin_policy.h"
#include "session_fixture.h"

namespace morvale::test {
namespace {

using std::chrono::milliseconds;

class ReLogin : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Hooks record each wait asked for, each re-login start, and each end as ok or refused.
        policy = std::make_unique<ReLoginPolicy>(
            *client,
            ReLoginPolicy::Hooks{[this](milliseconds d) { delays.push_back(d); }, [this] { ++starts; },
                                 [this](bool ok) { ends.push_back(ok ? "ok" : "refused"); }});
        // The policy hears client events as a listener, after the Recorder that SessionTest
        // registered.
        client->RegisterWindow(policy.get());
    }
    // Wraps the request in an InTimeoutPacket and hands it to the client as the network would on a
    // timeout.
    void TimeOut(std::unique_ptr<OutPacket> request) {
        InPacketList batch;
        batch.push_back(std::make_unique<InTimeoutPacket>(std::move(request)));
        net->callback(std::move(batch));
    }
    void LoginTimesOut() {
        TimeOut(std::make_unique<OutLoginPacket>("demo", "op01", "secret", "a", "v", false, false));
    }
    std::string Ok() {
        // A successful sign-in reply with session sess2 and push interval 9, to check the push is
        // reset from the new reply.
        return Frame(104, {"1", "sess2", "asp1", "demo", "op1", "op01", "Alice", "1", "/f.xml", "0", "9"});
    }

    std::vector<milliseconds> delays;
    std::vector<std::string> ends;
    int starts = 0;
    std::unique_ptr<ReLoginPolicy> policy;
};

TEST_F(ReLogin, FirstLostSignInOnlyThenGrowingWaitsThenResetOnAReply) {
    // Two lost-sign-in frames in one batch start only one re-login.
    Feed(Frame(6, {}) + Frame(6, {}));
    EXPECT_TRUE(policy->relogging());
    EXPECT_EQ(starts, 1);
    // Re-login suspends the push and stops the keep-alive, then sends a single request of kind
    // 502.
    EXPECT_EQ(net->calls, (std::vector<std::string>{"SuspendPush", "StopKeeplive"}));
    EXPECT_EQ(net->sent.size(), 1u);
    EXPECT_EQ(net->sent[0]->requestKind, RequestKind{502});
    net->sent.clear();

    // Each timed-out sign-in asks for a longer wait, 10 s, 30 s, then 60 s, and 60 s stays the
    // cap; each OnTimer sends one more attempt.
    for (int i = 0; i < 4; ++i) {
        LoginTimesOut();
        policy->OnTimer();
    }
    EXPECT_EQ(delays, (std::vector<milliseconds>{milliseconds(10000), milliseconds(30000),
                                                 milliseconds(60000), milliseconds(60000)}));
    EXPECT_EQ(net->sent.size(), 4u);
    net->sent.clear();
    net->calls.clear();

    // A good reply ends the re-login, resets the attempts, asks for the visitor list and restores
    // the push with the new channel and interval.
    Feed(Ok());
    EXPECT_FALSE(policy->relogging());
    EXPECT_EQ(policy->reloginAttempts(), 0);
    EXPECT_EQ(ends, std::vector<std::string>{"ok"});
    EXPECT_EQ(net->TakeUrls(), std::vector<std::string>{"/c/avisitorlist.php"});
    EXPECT_EQ(net->calls, (std::vector<std::string>{"SetPushChannel sess2", "SetPushInterval 9", "ResumePush",
                                                    "StartKeepalive"}));

    // A lost keep-alive starts the next sequence, which waits 10 s again.
    TimeOut(std::make_unique<OutKeepalivePacket>());
    EXPECT_EQ(starts, 2);
    LoginTimesOut();
    EXPECT_EQ(delays.back(), milliseconds(10000));
}

TEST_F(ReLogin, RefusalIsNotRetriedAndRepliesOutsideAReLoginAreIgnored) {
    // Sign-in replies and timeouts while not re-logging change nothing.
    Feed(Ok());
    EXPECT_TRUE(ends.empty());
    LoginTimesOut();
    EXPECT_TRUE(delays.empty());

    Feed(Frame(6, {}));
    net->sent.clear();
    // A refused sign-in ends the re-login, and a later timer sends nothing.
    Feed(Frame(104, {"0", "bad"}));
    EXPECT_EQ(ends, std::vector<std::string>{"refused"});
    EXPECT_FALSE(policy->relogging());
    policy->OnTimer();
    EXPECT_TRUE(net->sent.empty());
}

TEST_F(SessionTest, OwnMessageGoesIntoTheTranscriptThenOut) {
    Feed(Frame(106, {"v1", "1.1.1.1", "1700000000", "", "", "", "", "", "", "", ""}) +
         Frame(109, {"v1", "1700000500", "r1", "op1", "l", "Alice", "", "", ""}));
    Visitor& v = *client->visitors()[0];
    net->sent.clear();

    // Empty text and "0" are both refused as empty, with no request and no transcript entry.
    EXPECT_EQ(SendOwnMessage(*client, v, "", false).result, OwnSendResult::Empty);
    EXPECT_EQ(SendOwnMessage(*client, v, "0", false).result, OwnSendResult::Empty);
    EXPECT_TRUE(net->sent.empty());
    const std::vector<std::string> before = v.chat->content;  // the notice that the chat was accepted

    // CRLF is removed and target=_blank is added to each anchor, in either letter case, in both
    // the transcript and the request.
    const OwnSend sent = SendOwnMessage(*client, v, "<div>a\r\n<a href=x>l</a><A href=y>L</A></div>", false);
    ASSERT_EQ(sent.result, OwnSendResult::Sent);
    const std::string body = "<div>a<a target=_blank href=x>l</a><A target=_blank href=y>L</A></div>";
    const std::string head =
        "<div class='inMsg'><div class='titleTag'><span class='nameTag'>Alice</span>说：<span "
        "class='createTime'>(";
    ASSERT_EQ(v.chat->content.size(), before.size() + 1);
    EXPECT_EQ(v.chat->content.back(), sent.fragment);
    EXPECT_EQ(sent.fragment.substr(0, head.size()), head);
    // The 19 characters skipped after the head are the "YYYY-MM-DD hh:mm:ss" time stamp.
    EXPECT_EQ(sent.fragment.substr(head.size() + 19),
              ")</span></div><div class='msg'>" + body + "</div></div>");
    ASSERT_EQ(net->sent.size(), 1u);
    EXPECT_EQ(net->sent[0]->requestKind, RequestKind{507});
    EXPECT_NE(net->sent[0]->GetUrl().find("msg=%3Cdiv%3Ea%3Ca%20target%3D_blank"), std::string::npos);
    // While signing in again the line still goes into the transcript and waits its turn in the outbox.
    const OwnSend queued = SendOwnMessage(*client, v, "<div>later</div>", true);
    EXPECT_EQ(queued.result, OwnSendResult::Queued);
    EXPECT_EQ(v.chat->content.back(), queued.fragment);
    EXPECT_EQ(net->sent.size(), 1u) << "behind the line still out";

    TempDir dir;
    WriteFile(dir / "a<b>.txt", "x");
    // The file entry shows only the file name, HTML-escaped.
    const OwnSend file = SendOwnFile(*client, v, dir / "a<b>.txt");
    EXPECT_EQ(file.result, OwnSendResult::Sent);
    // Named without the folder it came from on this desktop.
    EXPECT_NE(file.fragment.find("<div class='msg'>发送文件 “a&lt;b&gt;.txt”</div>"), std::string::npos)
        << file.fragment;
    EXPECT_EQ(net->sent.size(), 2u);
    // A file that cannot be sent gets no entry and no request.
    const OwnSend refused = SendOwnFile(*client, v, dir.path());
    EXPECT_EQ(refused.result, OwnSendResult::Refused);
    EXPECT_NE(refused.error.find("not a regular file"), std::string::npos);
    // Three entries were added: the sent message, the queued one and the file.
    EXPECT_EQ(v.chat->content.size(), before.size() + 3);
    EXPECT_EQ(net->sent.size(), 2u);

    // Handed to another operator: no longer writable.
    Feed(Frame(133, {"v1", "r3", "op2", "l", "n", "1700000800", ""}));
    EXPECT_EQ(SendOwnMessage(*client, v, "<div>x</div>", false).result, OwnSendResult::NotMine);
    EXPECT_EQ(SendOwnFile(*client, v, "/tmp/x").result, OwnSendResult::NotMine);
    EXPECT_EQ(net->sent.size(), 2u);
}

}  // namespace
}  // namespace morvale::test
