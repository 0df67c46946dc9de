// A visitor who closes the shop's tab in the middle of a chat and comes back, in a real browser (Debian's
// headless Chromium) against a real morvale-server: the page's silence is shortened to seconds through
// the server's MORVALE_VISITOR_SILENCE_SECONDS (for tests), the operator signs in over the protocol as
// the workbench does. The operator sees the visitor leave and come back, never the chat end; the
// visitor's chat on another page of the shop shows the conversation, and its next line reaches the
// same operator.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/temp_dir.h"
#include "service/json.h"
#include "service/wire.h"
#include "sim/frame_reader.h"
#include "support/child_process.h"
#include "support/headless_chromium.h"
#include "support/server_process.h"
#include "support/test_shop.h"
#include "support/until.h"

namespace morvale::test {
namespace {

using service::Json;
using sim::test::ReadFrames;
using sim::test::TestFrame;

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

class VisitorReturn : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(HeadlessChromium::Program().empty())
            << "chromium is not installed (Debian package \"chromium\"; scripts/deps.sh installs it)";
        ASSERT_TRUE(InitServerData(data_, "demo", {{"op01", kPass}}));
        int port = 0;
        {
            ServerProcess first(data_);
            port = first.port;
            first.Signal(SIGTERM);
            ASSERT_EQ(first.Wait(), 0);
        }
        // The server reads it at its start; the browser and the admin commands do not care.
        setenv("MORVALE_VISITOR_SILENCE_SECONDS", "2", 1);
        server_ = std::make_unique<ServerProcess>(
            data_, std::vector<std::string>{"--public-url", "http://127.0.0.1:" + std::to_string(port)},
            port);
        unsetenv("MORVALE_VISITOR_SILENCE_SECONDS");
        ASSERT_EQ(server_->port, port) << server_->ErrText();
        ChildProcess embed(MORVALE_SERVER, {"embed", "--data", data_, "demo"});
        embed.CloseInput();
        ASSERT_EQ(embed.Wait(), 0);
        ASSERT_EQ(embed.Lines().size(), 1u);
        shop_ = std::make_unique<TestShop>(
            embed.Lines()[0], std::map<std::string, std::string>{{"/", "Shop"}, {"/price.html", "Shop"}});
        ASSERT_TRUE(shop_->Listening());
        ASSERT_EQ(ServerCommand({"site", "origins", "--data", data_, "demo", shop_->Origin()}), 0);
        httplib::Client http("127.0.0.1", port);
        ASSERT_TRUE(Until([&] {
            auto res = http.Get("/w/demo/chat");
            return res && res->get_header_value("Content-Security-Policy").find(shop_->Origin()) !=
                              std::string::npos;
        }));
        browser_ = std::make_unique<HeadlessChromium>();
        ASSERT_TRUE(browser_->Running());
        ASSERT_TRUE(browser_->OpenPage());
        ASSERT_TRUE(browser_->AttachFrames());
    }
    void TearDown() override {
        browser_.reset();
        shop_.reset();
        if (HasFailure() && server_) std::cerr << "the service said:\n" << server_->ErrText();
    }

    std::string Operator(const std::string& target) {
        httplib::Client http("127.0.0.1", server_->port);
        http.set_read_timeout(30, 0);
        httplib::Headers headers;
        if (!sid_.empty()) headers.emplace("Cookie", "PHPSESSID=" + sid_);
        auto res = http.Get("/morvale" + target, headers);
        return res ? res->body : std::string();
    }
    bool SignIn() {
        const auto login =
            ReadFrames(Operator(std::string("/c/alogin.php?action=login&site=demo&user=op01&pass=") + kPass +
                                "&app=morvale&ver=1&hide=0"));
        if (login.frames.size() != 1 || login.frames[0].fields.size() < 2 || login.frames[0].fields[0] != "1")
            return false;
        sid_ = login.frames[0].fields[1];
        return true;
    }
    // Reads the keep-alive's events (which also find silent pages) until one of `type` about vid comes;
    // every event seen stays in seen_.
    // (A page's silence counts from its last poll's answer: one held when the tab went away ends up to
    // 25 s later.)
    bool UntilEvent(int type, const std::string& vid) {
        return morvale::test::Until(
            [&] {
                for (auto& f : ReadFrames(Operator("/c/a.php?")).frames) seen_.push_back(std::move(f));
                return Saw(type, vid);
            },
            std::chrono::seconds(60));
    }
    bool Saw(int type, const std::string& vid) const {
        for (const auto& f : seen_)
            if (f.type == type && !f.fields.empty() && f.fields[0] == vid) return true;
        return false;
    }

    bool InChat(const std::string& expression) {
        return morvale::test::Until([&] {
            const auto v = browser_->EvalIn(frame_, expression);
            return v && v->is_boolean() && v->get<bool>();
        });
    }
    bool Run(const std::string& statements) {
        return browser_->EvalIn(frame_, statements + "; true").has_value();
    }
    bool Fill(const std::string& id, const std::string& value) {
        return Run("document.getElementById('" + id + "').value = " + service::DumpJson(Json(value)));
    }
    bool LogShows(const std::string& text) {
        return InChat("document.getElementById('log').textContent.indexOf(" + service::DumpJson(Json(text)) +
                      ") >= 0");
    }
    void OpenChatOn(const std::string& path) {
        const std::string before = frame_;
        ASSERT_TRUE(browser_->Navigate(shop_->Origin() + path));
        ASSERT_TRUE(morvale::test::Until([&] {
            const auto v = browser_->Eval(
                "!!document.getElementById('morvale-chat-button') && "
                "document.getElementById('morvale-chat-button').getAttribute('data-ready') == '1'");
            return v && v->is_boolean() && v->get<bool>();
        }));
        ASSERT_TRUE(browser_->Eval("document.getElementById('morvale-chat-button').click(); true"));
        frame_ = browser_->FrameSession("/w/demo/chat", before);
        ASSERT_FALSE(frame_.empty());
    }

    static constexpr const char* kPass = "op01-return-7";
    TempDir dir_;
    const std::string data_ = dir_ / "data";
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<TestShop> shop_;
    std::unique_ptr<HeadlessChromium> browser_;
    std::string sid_, frame_;
    std::vector<TestFrame> seen_;
};

TEST_F(VisitorReturn, AVisitorWhoClosedTheTabComesBackToTheSameChat) {
    ASSERT_TRUE(SignIn()) << server_->ErrText();
    ASSERT_NO_FATAL_FAILURE(OpenChatOn("/"));
    ASSERT_TRUE(InChat("!document.getElementById('call').disabled"));
    ASSERT_TRUE(Fill("text", U8(u8"鞋码偏大吗")));
    ASSERT_TRUE(Run("document.getElementById('call').click()"));
    std::string vid, rid;
    ASSERT_TRUE(morvale::test::Until([&] {
        for (auto& f : ReadFrames(Operator("/c/a.php?")).frames)
            if (f.type == service::kVisitorCall && f.fields.size() > 5) {
                vid = f.fields[2];
                rid = f.fields[5];
            }
        return !rid.empty();
    }));
    Operator("/c/aaccept.php?action=accept&rid=" + rid);
    ASSERT_TRUE(InChat("!document.getElementById('send').disabled"));
    Operator("/c/asendmsg.php?vid=" + vid + "&rid=" + rid + "&msg=%C6%AB%B4%F3%D2%BB%C2%EB");  // 偏大一码
    ASSERT_TRUE(LogShows(U8(u8"偏大一码")));

    // The tab goes away; after the page's silence the operator sees the visitor leave, not the chat end.
    ASSERT_TRUE(browser_->Navigate("about:blank"));
    ASSERT_TRUE(UntilEvent(service::kVisitorLeft, vid)) << server_->ErrText();
    EXPECT_FALSE(Saw(service::kVisitorEndChat, vid));

    // Back on another page of the shop: the same conversation, going on.
    ASSERT_NO_FATAL_FAILURE(OpenChatOn("/price.html"));
    ASSERT_TRUE(UntilEvent(service::kVisitorChangePage, vid));
    EXPECT_TRUE(LogShows(U8(u8"鞋码偏大吗")));
    EXPECT_TRUE(LogShows(U8(u8"偏大一码")));
    ASSERT_TRUE(InChat("!document.getElementById('send').disabled"));
    ASSERT_TRUE(Fill("text", U8(u8"那我要42码")));
    ASSERT_TRUE(Run("document.getElementById('send').click()"));
    ASSERT_TRUE(UntilEvent(service::kVisitorMsg, vid));
    for (const auto& f : seen_) {
        if (f.type == service::kVisitorMsg && f.fields[0] == vid) {
            EXPECT_EQ(f.fields[3], "那我要42码");
        }
    }
    EXPECT_FALSE(Saw(service::kVisitorEndChat, vid));
    EXPECT_FALSE(Saw(service::kVisitorAdd, vid));
}

}  // namespace
}  // namespace morvale::test
