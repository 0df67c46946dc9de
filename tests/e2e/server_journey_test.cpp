// The operator's journey against the real service: the workbench signs in to morvale-server (an
// operator the admin commands made, its password checked against the store) and chats with a
// visitor who came through the site's chat widget.

#include "journey_fixture.h"

namespace morvale::test {
namespace {

TEST_F(Journey, SignsInToTheRealServiceAndChatsWithAWidgetVisitor) {
    Workbench& w = NewServerWorkbench("op01");
    ASSERT_NO_FATAL_FAILURE(Start(w));

    WidgetVisitor visitor(server->port, R"({"site":"demo","url":"http://127.0.0.2:8081/shoes","title":"Shoes"})");
    ASSERT_TRUE(visitor.Arrive());
    ASSERT_NE(visitor.Post("call", R"({"question":"widget-question"})"), "");
    // The visitor's address is the loopback the request came from.
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"呼叫"), "127.0.0.1"}) >= 0; }))
        << "the request never showed";
    ASSERT_TRUE(Until(
        [&] {
            ClickRow(w, {"127.0.0.1"}, 2);
            return Until([&] { return visitor.ChatStarted(); }, seconds(3));
        },
        seconds(30)))
        << "the double-click did not accept the request";

    ASSERT_NE(visitor.Post("send", R"({"text":"widget-visitor-line"})"), "");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return Transcript(w).find("widget-visitor-line") != std::string::npos;
    })) << Transcript(w);
    ASSERT_TRUE(Until(
        [&] {
            Activate(w);
            const ProbeWidget* input = TextOf(w, "inputEditor");
            if (input == nullptr) return false;
            Click(input->geo());
            Run("xdotool key ctrl+a type --delay 10 'workbench-line'");
            Run("xdotool key Return");
            return Until([&] { return visitor.Inbox().find("workbench-line") != std::string::npos; }, seconds(4));
        },
        seconds(40)))
        << "the operator's line never reached the visitor";
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return Transcript(w).find("workbench-line") != std::string::npos;
    })) << Transcript(w);
}

}  // namespace
}  // namespace morvale::test
