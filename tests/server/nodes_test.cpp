// Two nodes of the service on one PostgreSQL database, each request sent to either: the operator's
// push, the visitor's inbox and the chat go on whichever node answers, every line arrives once, a
// request held on one node wakes for what happened on the other, and a node started later (or one
// whose connections were cut) takes the live state as it is.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "server/service_node.h"
#include "service/service.h"
#include "support/private_postgres.h"
#include "support/until.h"

namespace morvale::server {
namespace {

using namespace test_support;
using namespace std::chrono_literals;

class SharedNodesTest : public testing::Test {
  protected:
    void SetUp() override {
        url_ = test::PrivatePostgres::Get().NewDatabase();
        OpenStore(Where(url_), true)->PutSite({"demo", service::kDefaultFaq, {}, 1});
    }

    std::string url_;
};

std::string SignIn(Node& node) {
    const HttpReply login = node.Ask("GET", "/live/c/alogin.php?site=demo&user=admin&pass=123456", {});
    for (const auto& [k, v] : login.headers)
        if (k == "Set-Cookie" && v.rfind("PHPSESSID=", 0) == 0) return v.substr(10, v.find(';') - 10);
    return {};
}

std::string RidOf(Node& node, const std::string& vid) {
    const Json state = node.svc->Snapshot();
    for (const auto& c : state.at("chats"))
        if (service::TextOf(c, "vid") == vid) return service::TextOf(c, "rid");
    return {};
}

std::string EtagOf(const HttpReply& r) {
    for (const auto& [k, v] : r.headers)
        if (k == "Etag") return v;
    return {};
}

size_t Count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Every line the visitor sent reaches the operator's push once, every line the operator sent reaches
// the visitor's inbox once, though each request went to the other node than the one before.
TEST_F(SharedNodesTest, EveryRequestMayReachEitherNodeAndEveryLineArrivesOnce) {
    Node a(url_, true), b(url_, true);
    Node* nodes[] = {&a, &b};
    const std::string sid = SignIn(a);
    ASSERT_FALSE(sid.empty());
    const std::string token = TokenOf(b.Api("arrive", Json{{"site", "demo"}, {"url", "https://shop.test/"}}));
    ASSERT_FALSE(token.empty());
    const std::string vid = token.substr(0, token.find('.'));
    ASSERT_EQ(a.Api("call", Json{{"question", "parcel?"}, {"name", "Ann"}}, token).status, 200);
    const std::string rid = RidOf(b, vid);
    ASSERT_FALSE(rid.empty());
    b.Ask("GET", "/live/c/aaccept.php?action=accept&rid=" + rid, {{"Cookie", "PHPSESSID=" + sid}});

    constexpr int kLines = 12;
    std::string pushed, cursor;
    for (int i = 0; i < kLines; ++i) {
        nodes[i % 2]->svc->SendMsg(sid, vid, rid, "opline" + std::to_string(100 + i) + "x");
        // Each visitor line comes twice under its key, the second time through the other node (as a
        // page does whose first answer was lost): kept once.
        const Json line{{"text", "vline" + std::to_string(100 + i) + "x"},
                        {"key", "vkey" + std::to_string(i)}};
        ASSERT_EQ(nodes[(i + 1) % 2]->Api("send", line, token).status, 200);
        ASSERT_EQ(nodes[i % 2]->Api("send", line, token).status, 200);
        // The workbench reads its push now here, now there, confirming as it goes.
        const auto [body, next] = nodes[i % 2]->Push(sid, cursor);
        pushed += body;
        if (!next.empty()) cursor = next;
    }
    for (int quiet = 0; quiet < 2;) {
        const auto [body, next] = nodes[quiet % 2]->Push(sid, cursor);
        pushed += body;
        quiet = body.empty() ? quiet + 1 : 0;
        if (!next.empty()) cursor = next;
    }
    const Json seenOnA = service::ParseJson(a.Api("inbox", Json{{"since", 0}}, token).body).value();
    const Json seenOnB = service::ParseJson(b.Api("inbox", Json{{"since", 0}}, token).body).value();
    EXPECT_EQ(seenOnA.at("events"), seenOnB.at("events"));
    const std::string inbox = service::DumpJson(seenOnA.at("events"));
    for (int i = 0; i < kLines; ++i) {
        const std::string n = std::to_string(100 + i);
        EXPECT_EQ(Count(pushed, "vline" + n + "x"), 1u) << "visitor line " << n << " in\n" << pushed;
        EXPECT_EQ(Count(inbox, "opline" + n + "x"), 1u) << "operator line " << n << " in\n" << inbox;
    }
    // Both nodes hold the same chat: the question and every line, in one order.
    for (Node* node : nodes) {
        const Json state = node->svc->Snapshot();
        ASSERT_EQ(state.at("chats").size(), 1u);
        EXPECT_EQ(state.at("chats")[0].at("messages").get<long>(), 1 + 2 * kLines);
        EXPECT_EQ(service::TextOf(state.at("chats")[0], "state"), "active");
    }
    const auto history = a.svc->SiteChats("demo");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].transcript.size(), static_cast<size_t>(1 + 2 * kLines));
}

// A push held on one node answers when a visitor arrives through the other, and a visitor's inbox
// poll held on one node answers when the operator writes through the other: long before their holds
// run out.
TEST_F(SharedNodesTest, ARequestHeldOnOneNodeWakesForWhatHappensOnTheOther) {
    constexpr int kHoldMs = 60000;
    Node a(url_, true, kHoldMs), b(url_, true, kHoldMs);
    const std::string sid = SignIn(a);
    ASSERT_FALSE(sid.empty());
    auto held = b.Start("GET", "/sub.php?id=op_" + sid, {{"If-None-Match", "0"}});
    const std::string token = TokenOf(a.Api("arrive", Json{{"site", "demo"}}));
    const std::string vid = token.substr(0, token.find('.'));
    ASSERT_EQ(held.wait_for(20s), std::future_status::ready) << "the push held on B did not hear of the visitor";
    const HttpReply arrived = held.get();
    EXPECT_NE(arrived.body.find(vid), std::string::npos) << arrived.body;

    held = a.Start("GET", "/sub.php?id=op_" + sid, {{"If-None-Match", EtagOf(arrived)}});
    ASSERT_EQ(b.Api("call", Json{{"question", "hello"}}, token).status, 200);
    ASSERT_EQ(held.wait_for(20s), std::future_status::ready) << "the push held on A did not hear of the call";
    const std::string rid = RidOf(a, vid);
    ASSERT_FALSE(rid.empty());
    EXPECT_NE(held.get().body.find(rid), std::string::npos);
    a.Ask("GET", "/live/c/aaccept.php?action=accept&rid=" + rid, {{"Cookie", "PHPSESSID=" + sid}});

    const Json before = service::ParseJson(a.Api("inbox", Json{{"since", 0}}, token).body).value();
    const long since = before.at("events").back().at("n").get<long>();
    auto poll = a.Start("POST", "/w/api/inbox",
                        {{"Origin", kOwn}, {"Content-Type", "application/json"}, {"X-Visitor-Token", token}},
                        service::DumpJson(Json{{"since", since}, {"wait_ms", 25000}}));
    b.svc->SendMsg(sid, vid, rid, "right here");
    ASSERT_EQ(poll.wait_for(20s), std::future_status::ready) << "the inbox poll held on A did not hear of the line";
    const std::string answered = poll.get().body;
    EXPECT_NE(answered.find("right here"), std::string::npos) << answered;
}

// A node started while another runs a chat takes it as it is, the visitor's conversation included;
// and a node whose connections to the database were cut goes on with the shared state.
TEST_F(SharedNodesTest, ANodeStartedLaterOrCutOffTakesTheLiveStateAsItIs) {
    auto a = std::make_unique<Node>(url_, true);
    const std::string sid = SignIn(*a);
    const std::string token = TokenOf(a->Api("arrive", Json{{"site", "demo"}}));
    const std::string vid = token.substr(0, token.find('.'));
    ASSERT_EQ(a->Api("call", Json{{"question", "first"}}, token).status, 200);
    const std::string rid = RidOf(*a, vid);
    a->Ask("GET", "/live/c/aaccept.php?action=accept&rid=" + rid, {{"Cookie", "PHPSESSID=" + sid}});
    a->svc->SendMsg(sid, vid, rid, "answer one");
    std::string cursor;
    for (std::string body = "-"; !body.empty();) std::tie(body, cursor) = a->Push(sid, cursor);

    Node b(url_, true);
    const std::string inbox = b.Api("inbox", Json{{"since", 0}}, token).body;
    EXPECT_NE(inbox.find("answer one"), std::string::npos) << inbox;
    EXPECT_EQ(RidOf(b, vid), rid);

    // Every connection of the store cut (a database restart, a network fault): the nodes connect again.
    const std::string database = url_.substr(url_.find("///") + 3, url_.find('?') - url_.find("///") - 3);
    auto& postgres = test::PrivatePostgres::Get();
    const std::string cut = postgres.One(
        "SELECT string_agg(pid::text, ',') FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
        "pg_backend_pid()",
        database);
    ASSERT_FALSE(cut.empty());
    postgres.Run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid IN (" + cut + ")", database);
    ASSERT_TRUE(test::Until([&] {
        return postgres.One("SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + cut + ")", database) == "0";
    }));
    const HttpReply sent = b.Api("send", Json{{"text", "after the cut"}}, token);
    ASSERT_EQ(sent.status, 200) << sent.body;
    a.reset();
    std::string pushed;
    for (std::string body = "-"; !body.empty();) {
        std::string next;
        std::tie(body, next) = b.Push(sid, cursor);
        pushed += body;
        if (!next.empty()) cursor = next;
    }
    EXPECT_EQ(Count(pushed, "after the cut"), 1u) << pushed;
    EXPECT_EQ(Count(pushed, "answer one"), 0u) << "an event confirmed on A came again on B";
}

}  // namespace
}  // namespace morvale::server
