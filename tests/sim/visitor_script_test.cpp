/*
 * Checks the scripted visitor crowd that VisitorScript drives against a Service. One test shows
 * that the same seed gives the same visitors and another seed gives different ones. The other
 * shows that a scripted visitor raises a chat request and reacts once an operator accepts it and
 * writes. Each test builds its Service from DefaultAccounts and SimSeams, calls Step repeatedly,
 * then inspects Snapshot or the operator's keep-alive replies.
 */
#include "visitor_script.h"

#include <gtest/gtest.h>

#include "accounts.h"
#include "service/service.h"
#include "sim_seams.h"

namespace morvale::sim {
namespace {

// Runs a fresh service for the given number of steps; the 6 handed to VisitorScript matches the
// bounds checked on the visitor list below.
Json RunScript(std::uint32_t seed, int steps) {
    ServiceOptions o;
    o.seed = seed;
    Service service(DefaultAccounts(), o, SimSeams(DefaultAccounts(), o.seed));
    VisitorScript script(service, seed, 6);
    for (int i = 0; i < steps; ++i) script.Step();
    return service.Snapshot();
}

TEST(VisitorScript, SeededCrowdIsReproducible) {
    Json a = RunScript(7, 400), b = RunScript(7, 400), c = RunScript(8, 400);
    EXPECT_EQ(DumpJson(a.at("visitors")), DumpJson(b.at("visitors")));
    EXPECT_NE(DumpJson(a.at("visitors")), DumpJson(c.at("visitors")));
    const auto& visitors = a.at("visitors");
    ASSERT_GE(visitors.size(), 6u);
    int live = 0;
    for (const auto& v : visitors) {
        EXPECT_TRUE(FlagOf(v, "scripted"));
        EXPECT_FALSE(TextOf(v, "area").empty());
        EXPECT_EQ(TextOf(v, "page").rfind("/site/demo/", 0), 0u);
        if (!FlagOf(v, "left")) ++live;
    }
    EXPECT_LE(live, 6);
}

TEST(VisitorScript, ScriptedVisitorsAskAndAnswer) {
    ServiceOptions o;
    Service service(DefaultAccounts(), o, SimSeams(DefaultAccounts(), o.seed));
    Reply login = service.Login("demo", "op01", "123456", "", "http://h");
    // The session id is the 26 characters right after the first \x06 in the login reply body.
    std::string sid = login.body.substr(login.body.find('\x06') + 1, 26);
    VisitorScript script(service, 3, 6);
    std::string rid;
    // Steps until any chat is in the calling state, giving up after 3000 steps.
    for (int i = 0; i < 3000 && rid.empty(); ++i) {
        script.Step();
        Json state = service.Snapshot();
        for (const auto& c : state.at("chats"))
            if (TextOf(c, "state") == "calling") rid = TextOf(c, "rid");
    }
    ASSERT_FALSE(rid.empty()) << "no scripted chat request";
    service.Accept(sid, rid);
    std::string vid;
    Json state = service.Snapshot();
    for (const auto& c : state.at("chats"))
        if (TextOf(c, "rid") == rid) vid = TextOf(c, "vid");
    service.SendMsg(sid, vid, rid, "hello");
    std::string queued;
    // Ten steps, gathering everything queued for the operator; each frame opens with \x02, then
    // its type, then \x05.
    for (int i = 0; i < 10; ++i) {
        script.Step();
        queued += service.KeepAlive(sid).body;
    }
    EXPECT_NE(queued.find("\x02"
                          "126\x05"),
              std::string::npos)
        << "typing preview";
    EXPECT_NE(queued.find("\x02"
                          "112\x05"),
              std::string::npos)
        << "answer";
}

}  // namespace
}  // namespace morvale::sim
