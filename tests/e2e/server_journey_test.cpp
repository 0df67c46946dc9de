// The operator's journey against the real service: the workbench signs in to morvale-server (an
// operator the admin commands made, its password checked against the store) and chats with a
// visitor who came through the site's chat widget.

#include <httplib.h>
#include <sys/stat.h>

#include <map>

#include "core/temp_dir.h"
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

// Addresses a visitor writes are links in the workbench's transcript and open in the desktop's
// browser as written; a picture the visitor sends opens there through a link of the workbench's making,
// which the browser (holding no sign-in) may fetch, while the file's plain address gives nothing.
TEST_F(Journey, AddressesAndFilesInTheTranscriptOpenInTheDesktopsBrowser) {
    // The desktop's browser as the workbench reaches it, xdg-open first on its path: it notes each
    // address it is asked to open.
    TempDir tools;
    WriteFile(tools / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (tools / "opened.txt") + "'\n");
    chmod((tools / "xdg-open").c_str(), 0755);
    const auto opened = [&] { return ReadFile(tools / "opened.txt"); };
    Workbench& w = NewServerWorkbench("op01");
    w.env.emplace_back("PATH", tools.path() + ":" + std::getenv("PATH"));
    ASSERT_NO_FATAL_FAILURE(Start(w));

    WidgetVisitor visitor(server->port,
                          R"({"site":"demo","url":"http://127.0.0.2:8081/shoes","title":"Shoes"})");
    ASSERT_TRUE(visitor.Arrive());
    ASSERT_NE(visitor.Post("call", R"({"question":"sizes?"})"), "");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"呼叫"), "127.0.0.1"}) >= 0; }));
    ASSERT_TRUE(Until(
        [&] {
            ClickRow(w, {"127.0.0.1"}, 2);
            return Until([&] { return visitor.ChatStarted(); }, seconds(3));
        },
        seconds(30)));

    ASSERT_NE(
        visitor.Post("send", R"({"text":")" +
                                 U(u8"尺码表 https://example.com/size-chart 常见问题www.example.org/faq。") +
                                 R"("})"),
        "");
    // The links of the transcript, by address: where the first character of each is on the screen.
    const auto links = [&] {
        std::map<std::string, ProbeRect> found;
        if (const ProbeWidget* view = TextOf(w, "chatView"))
            for (int i = 0; view->Has("link." + std::to_string(i)); ++i)
                found[view->Get("link." + std::to_string(i))] =
                    ProbeRect::Parse(view->Get("linkgeo." + std::to_string(i)));
        return found;
    };
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const auto l = links();
        return l.count("https://example.com/size-chart") && l.count("https://www.example.org/faq");
    })) << Transcript(w);
    const ProbeRect chart = links().at("https://example.com/size-chart");
    Activate(w);
    Click(chart.x + 2, chart.y + chart.h / 2);
    ASSERT_TRUE(Until([&] { return opened().find("https://example.com/size-chart\n") != std::string::npos; }))
        << "opened: " << opened();

    // A picture from the visitor: a link in the transcript, opened through a link the browser may use.
    // An 8x6 PNG.
    const std::string png(
        "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00\x06\x08"
        "\x02"
        "\x00\x00\x00\x71\x67\x48\xAC\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9C\x63\x50\x68\x38\x80\x15\x31\x0C"
        "\xA4"
        "\x04\x00\x39\xB3\x42\x01\xD3\xF0\x13\xA7\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
        74);
    httplib::Client http("127.0.0.1", server->port);
    const auto up = http.Post("/w/api/upload",
                              httplib::Headers{{"Origin", "http://127.0.0.1:" + std::to_string(server->port)},
                                               {"X-Visitor-Token", visitor.token},
                                               {"X-File-Name", "%E8%84%9A%E5%9E%8B%E7%85%A7%E7%89%87.png"}},
                              png, "application/octet-stream");
    ASSERT_TRUE(up && up->status == 200) << (up ? up->body : "no answer");
    std::string fileLink;
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        for (const auto& [href, at] : links())
            if (href.find("/files/") != std::string::npos) fileLink = href;
        return !fileLink.empty();
    })) << Transcript(w);
    // The picture shows in the transcript, fetched by the workbench through a link of its sign-in.
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const ProbeWidget* view = TextOf(w, "chatView");
        return view && view->Get("images") == "1" && view->Get("imagesloaded") == "1";
    })) << Transcript(w);
    const ProbeRect file = links().at(fileLink);
    Activate(w);
    Click(file.x + 2, file.y + file.h / 2);
    std::smatch sent;
    ASSERT_TRUE(Until([&] {
        const std::string all = opened();
        return std::regex_search(
            all, sent,
            std::regex("http://[^/]+(/files/[0-9a-f]+/[^?\\s]+\\?op=[0-9]+&exp=[0-9]+&sig=[0-9a-f]{64})"));
    })) << "opened: "
        << opened();
    const std::string signedPath = sent[1];
    const auto got = http.Get(signedPath);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, png);
    EXPECT_EQ(got->get_header_value("Content-Type"), "image/png");
    // The client decodes the header's escapes: the name as the browser saves it.
    EXPECT_EQ(got->get_header_value("Content-Disposition"),
              "inline; filename=\"file.png\"; filename*=UTF-8''" + U(u8"脚型照片.png"));
    const auto plain = http.Get(signedPath.substr(0, signedPath.find('?')));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 403);
}

}  // namespace
}  // namespace morvale::test
