// A visitor's journey through the chat widget in a real browser (Debian's headless Chromium) against a
// real morvale-server process the test kills and starts again, with the operator on the protocol as
// the workbench speaks it. Every line the visitor writes (while waiting for an operator, through a
// slow network with Enter pressed twice, while the service is down, while the browser is offline and
// the visitor goes on to another page, around a restart of the service) reaches the operator once and
// in order, and the chat's transcript in the store holds it once. Around that: the chat stays open
// across pages, the log follows the newest line (or offers to), unread replies show on the embedding
// page, addresses in lines are links, and long text is held back with a word instead of being cut.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/temp_dir.h"
#include "service/json.h"
#include "service/widget_assets.h"
#include "service/wire.h"
#include "sim/frame_reader.h"
#include "support/headless_chromium.h"
#include "support/server_process.h"
#include "support/test_shop.h"
#include "support/until.h"

namespace morvale::test {
namespace {

using service::Json;
using sim::test::ReadFrames;
using sim::test::TestFrame;

// UTF-8 text for the browser (narrow literals are GB18030 in this build, as the operator's side reads).
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }
std::string Js(const std::string& text) { return service::DumpJson(Json(text)); }

class WidgetJourney : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(HeadlessChromium::Program().empty())
            << "chromium is not installed (Debian package \"chromium\"; scripts/deps.sh installs it)";
        ASSERT_TRUE(InitServerData(data_, "demo", {{"op01", kPass}}));
        Start();
        ASSERT_TRUE(server_ && server_->port == port_ && port_ > 0);
        {
            ChildProcess embed(MORVALE_SERVER, {"embed", "--data", data_, "demo"});
            embed.CloseInput();
            ASSERT_EQ(embed.Wait(), 0);
            ASSERT_EQ(embed.Lines().size(), 1u);
            shop_ = std::make_unique<TestShop>(
                embed.Lines()[0],
                std::map<std::string, std::string>{
                    {"/", "Shop /"}, {"/shoes.html", "Shop /shoes.html"}, {"/faq.html", "Shop /faq.html"}});
        }
        ASSERT_TRUE(shop_->Listening()) << "127.0.0.2 cannot be bound";
        ASSERT_EQ(ServerCommand({"site", "origins", "--data", data_, "demo", shop_->Origin()}), 0);
        httplib::Client http("127.0.0.1", port_);
        ASSERT_TRUE(Until([&] {
            auto res = http.Get("/w/demo/chat");
            return res && res->get_header_value("Content-Security-Policy").find(shop_->Origin()) !=
                              std::string::npos;
        }));
        browser_ = std::make_unique<HeadlessChromium>();
        ASSERT_TRUE(browser_->Running());
        ASSERT_TRUE(browser_->OpenPage());
        ASSERT_TRUE(browser_->AttachFrames());
        ASSERT_TRUE(SignIn());
    }
    void TearDown() override {
        browser_.reset();
        if (HasFailure() && server_) std::cerr << "the service said:\n" << server_->ErrText();
        server_.reset();
        shop_.reset();
    }

    // `serve` on the port it had before (a free one the first time).
    void Start() {
        if (port_ == 0) {
            // The first start picks the port; the snippet must name it: once more on that port.
            ServerProcess first(data_);
            port_ = first.port;
            first.Signal(SIGTERM);
            if (first.Wait() != 0 || port_ == 0) return;
        }
        server_ = std::make_unique<ServerProcess>(
            data_, std::vector<std::string>{"--public-url", "http://127.0.0.1:" + std::to_string(port_)},
            port_);
    }
    void Stop(int signal) {
        server_->Signal(signal);
        server_->Wait();
        server_.reset();
    }

    std::string Operator(const std::string& target) {
        httplib::Client http("127.0.0.1", port_);
        http.set_read_timeout(30, 0);
        httplib::Headers headers;
        if (!sid_.empty()) headers.emplace("Cookie", "PHPSESSID=" + sid_);
        auto res = http.Get("/morvale" + target, headers);
        return res && res->status == 200 ? res->body : std::string();
    }
    bool SignIn() {
        const auto login =
            ReadFrames(Operator("/c/alogin.php?action=login&site=demo&user=op01&pass=" + std::string(kPass) +
                                "&app=morvale&ver=1&hide=0"));
        if (login.frames.size() != 1 || login.frames[0].fields.size() < 2 || login.frames[0].fields[0] != "1")
            return false;
        sid_ = login.frames[0].fields[1];
        return true;
    }
    // Takes in what the operator's keep-alive hands out (nothing while the service is down).
    void TakeEvents() { TakeEvents(Operator("/c/a.php?")); }
    std::optional<TestFrame> Event(int type) {
        std::optional<TestFrame> found;
        Until([&] {
            TakeEvents();
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (it->type != type) continue;
                found = std::move(*it);
                events_.erase(it);
                return true;
            }
            return false;
        });
        return found;
    }
    // Whether the operator has been handed the visitor's line (escaped as the wire carries it).
    bool OperatorGot(const std::string& line) {
        return Until([&] {
            TakeEvents();
            for (const auto& l : lines_)
                if (l == line) return true;
            return false;
        });
    }

    bool Page(const std::string& expression) {
        return Until([&] {
            const auto v = browser_->Eval(expression);
            return v && v->is_boolean() && v->get<bool>();
        });
    }
    bool InChat(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return Until(
            [&] {
                const auto v = browser_->EvalIn(frame_, expression);
                return v && v->is_boolean() && v->get<bool>();
            },
            limit);
    }
    bool Run(const std::string& statements) {
        return browser_->EvalIn(frame_, statements + "; true").has_value();
    }
    std::string ChatText(const std::string& expression) {
        const auto v = browser_->EvalIn(frame_, expression);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    }
    // Types a line into the chat box and presses Enter `presses` times, as fast as keys go.
    bool Type(const std::string& text, int presses = 1) {
        std::string enter;
        for (int i = 0; i < presses; ++i)
            enter += "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));";
        return Run("var t = document.getElementById('text'); t.value = " + Js(text) +
                   "; t.dispatchEvent(new Event('input'));" + enter);
    }
    // The visitor's log without the lines still waiting to go out: what the service confirmed.
    static constexpr const char* kConfirmed =
        "(function () { var log = document.getElementById('log').cloneNode(true), out = "
        "log.querySelector('#outbox');"
        " if (out) out.remove(); return log.textContent; })()";
    std::size_t Confirmed(const std::string& text) { return Count(ChatText(kConfirmed), text); }
    bool ConfirmedShows(const std::string& text) {
        return InChat(std::string(kConfirmed) + ".indexOf(" + Js(text) + ") >= 0");
    }
    bool OutboxEmpty() { return InChat("document.getElementById('outbox').children.length == 0"); }
    // Opens a shop page; the chat opens by itself when it was open on the visit's page before.
    void OpenPage(const std::string& path, bool click) {
        const std::string before = frame_;
        ASSERT_TRUE(browser_->Navigate(shop_->Origin() + path));
        ASSERT_TRUE(
            Page("!!document.getElementById('morvale-chat-button') && "
                 "document.getElementById('morvale-chat-button').getAttribute('data-ready') == '1'"));
        if (click) {
            ASSERT_TRUE(browser_->Eval("document.getElementById('morvale-chat-button').click(); true"));
        }
        ASSERT_TRUE(
            Page("getComputedStyle(document.getElementById('morvale-chat-frame')).display == 'block'"));
        frame_ = browser_->FrameSession("/w/demo/chat", before);
        ASSERT_FALSE(frame_.empty());
    }
    // A chat between the visitor and the operator, the visitor's first words asked before it begins.
    void Chatting(const std::string& question) {
        ASSERT_NO_FATAL_FAILURE(OpenPage("/", true));
        ASSERT_TRUE(
            InChat("!document.getElementById('call').disabled && !document.getElementById('chat').hidden"));
        ASSERT_TRUE(Type(question));
        ASSERT_TRUE(
            InChat("document.getElementById('state').textContent.indexOf('" + U8(u8"等待客服") + "') >= 0"));
        const auto call = Event(service::kVisitorCall);
        ASSERT_TRUE(call.has_value() && call->fields.size() > 5);
        vid_ = call->fields[2];
        rid_ = call->fields[5];
    }
    // A command's reply carries the events queued for the sign-in meanwhile, as the keep-alive would.
    void TakeEvents(const std::string& reply) {
        for (auto& f : ReadFrames(reply).frames) {
            if (f.type == service::kVisitorMsg && f.fields.size() > 3) lines_.push_back(f.fields[3]);
            events_.push_back(std::move(f));
        }
    }
    void Accept() {
        TakeEvents(Operator("/c/aaccept.php?action=accept&rid=" + rid_));
        ASSERT_TRUE(
            InChat("document.getElementById('state').textContent.indexOf('" + U8(u8"对话中") + "') >= 0"));
    }
    // The operator writes to the visitor (GBK HTML, URL-encoded as the workbench sends it).
    void Answer(const std::string& gbkHtml) {
        httplib::Client http("127.0.0.1", port_);
        httplib::Params params{{"vid", vid_}, {"rid", rid_}, {"msg", gbkHtml}};
        auto res = http.Post("/morvale/c/asendmsg.php", {{"Cookie", "PHPSESSID=" + sid_}}, params);
        if (res) TakeEvents(res->body);
    }
    // The chat's transcript as the store keeps it (the history page, after any restart).
    std::string Transcript() {
        return Operator("/setting/chat_msglist.php?rid=" + rid_ + "&PHPSESSID=" + sid_);
    }

    static constexpr const char* kPass = "op01-journey-4";
    TempDir dir_;
    const std::string data_ = dir_ / "data";
    int port_ = 0;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<TestShop> shop_;
    std::unique_ptr<HeadlessChromium> browser_;
    std::string sid_, frame_, vid_, rid_;
    std::vector<TestFrame> events_;
    std::vector<std::string> lines_;  // every visitor line the operator was handed, in order
};

TEST_F(WidgetJourney, EveryLineReachesTheOperatorAndTheStoreOnceInOrder) {
    // Written while the request waits: the visitor's log shows it, and the operator who accepts gets
    // it as the chat's first line.
    ASSERT_NO_FATAL_FAILURE(Chatting(U8(u8"在吗")));
    ASSERT_TRUE(Type(U8(u8"补充：我体重80公斤")));
    EXPECT_TRUE(ConfirmedShows(U8(u8"补充：我体重80公斤"))) << ChatText("document.body.innerText");
    EXPECT_EQ(ChatText("document.getElementById('text').value"), "");
    ASSERT_NO_FATAL_FAILURE(Accept());
    EXPECT_TRUE(OperatorGot("补充：我体重80公斤"));

    struct Fault {
        const char* name;
        std::function<void()> before;  // breaks the way
        int presses;
        std::function<void()> after;  // mends it (the line must not have been lost meanwhile)
    };
    const Fault faults[] = {
        {"a slow network, Enter pressed twice",
         [&] { ASSERT_TRUE(browser_->EmulateNetwork(frame_, false, 3000)); }, 2,
         [&] {
             // Sending shows, the box keeps the line until the service has it, then empties.
             EXPECT_TRUE(
                 InChat("document.getElementById('send').disabled && document.getElementById('send')"
                        ".textContent == '" +
                        U8(u8"发送中…") + "'"));
             EXPECT_TRUE(InChat("document.getElementById('text').value == ''"));
             ASSERT_TRUE(browser_->EmulateNetwork(frame_, false, 0));
         }},
        {"the service killed", [&] { Stop(SIGKILL); }, 1,
         [&] {
             EXPECT_TRUE(InChat("!document.getElementById('conn').hidden"));
             EXPECT_TRUE(InChat("document.getElementById('outbox').textContent.indexOf('" + U8(u8"等待发送") +
                                "') >= 0"));
             Start();
             EXPECT_TRUE(InChat("document.getElementById('conn').hidden"));
         }},
        {"the browser offline, then the next page of the visit",
         [&] { ASSERT_TRUE(browser_->EmulateNetwork(frame_, true)); }, 1,
         [&] {
             EXPECT_TRUE(InChat("!document.getElementById('conn').hidden"));
             // The chat stays open on the next page, and the line goes out from there.
             ASSERT_NO_FATAL_FAILURE(OpenPage("/shoes.html", false));
         }},
        {"the service restarted", [&] { Stop(SIGTERM); }, 1, [&] { Start(); }},
    };
    std::vector<std::string> expected{"补充：我体重80公斤"};
    int n = 0;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        const std::string line = "line-" + std::to_string(++n) + " after " + fault.name;
        fault.before();
        ASSERT_TRUE(Type(line, fault.presses));
        fault.after();
        ASSERT_TRUE(OperatorGot(line)) << ChatText("document.body.innerText");
        EXPECT_TRUE(OutboxEmpty());
        EXPECT_TRUE(ConfirmedShows(line));
        EXPECT_EQ(Confirmed(line), 1u);
        expected.push_back(line);
    }
    // One more line after all that, so that anything doubled late has had its chance to come.
    ASSERT_TRUE(Type("the last line"));
    ASSERT_TRUE(OperatorGot("the last line"));
    expected.push_back("the last line");
    EXPECT_EQ(lines_, expected);
    const std::string transcript = Transcript();
    std::size_t at = 0;
    for (const std::string& line : expected) {
        EXPECT_EQ(Count(transcript, line), 1u) << line << "\n" << transcript;
        const std::size_t found = transcript.find(line, at);
        EXPECT_NE(found, std::string::npos) << "out of order: " << line;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(WidgetJourney, TheLogFollowsUnreadRepliesShowAndAddressesAreLinks) {
    ASSERT_NO_FATAL_FAILURE(Chatting("hello"));
    ASSERT_NO_FATAL_FAILURE(Accept());
    // Many replies: the newest is in view.
    for (int i = 1; i <= 30; ++i) Answer("reply " + std::to_string(i));
    ASSERT_TRUE(ConfirmedShows("reply 30"));
    const std::string atBottom =
        "(function () { var l = document.getElementById('log');"
        " return l.scrollHeight > l.clientHeight && l.scrollHeight - l.scrollTop - l.clientHeight < 4; })()";
    EXPECT_TRUE(InChat(atBottom));
    // Scrolled up, the visitor stays where they read; a marker offers the new line.
    ASSERT_TRUE(Run("document.getElementById('log').scrollTop = 0"));
    ASSERT_TRUE(InChat("document.getElementById('log').scrollTop == 0"));
    Answer("reply 31");
    ASSERT_TRUE(InChat("!document.getElementById('newmark').hidden"));
    EXPECT_TRUE(InChat("document.getElementById('log').scrollTop == 0"));
    ASSERT_TRUE(Run("document.getElementById('newmark').click()"));
    EXPECT_TRUE(InChat(atBottom));
    EXPECT_TRUE(InChat("document.getElementById('newmark').hidden"));

    // Addresses in the operator's and the visitor's lines are links (http and https only).
    Answer("size chart: https://example.com/size-chart, faq www.example.org/faq javascript:alert(1)");
    ASSERT_TRUE(Type(U8(u8"看了https://example.com/size-chart。")));
    ASSERT_TRUE(
        InChat("document.querySelectorAll('#log .op a[href=\"https://example.com/size-chart\"]').length"
               " == 1 && document.querySelectorAll('#log .me a[href=\"https://example.com/size-chart\"]')"
               ".length == 1"));
    EXPECT_TRUE(
        InChat("(function () { var a = document.querySelector('#log a[href=\"https://www.example.org/faq\"]');"
               " return !!a && a.target == '_blank' && a.rel == 'noopener noreferrer'"
               " && a.textContent == 'www.example.org/faq'; })()"));
    EXPECT_EQ(browser_->EvalIn(frame_, "document.querySelectorAll('#log a[href^=\"javascript\"]').length"),
              Json(0));

    // A reply while the tab is hidden: counted on the launcher and in the page's title until seen.
    ASSERT_TRUE(
        Run("Object.defineProperty(document, 'visibilityState', {configurable: true, get: function () "
            "{ return 'hidden'; }}); document.dispatchEvent(new Event('visibilitychange'))"));
    Answer("are you there?");
    ASSERT_TRUE(
        Page("document.getElementById('morvale-chat-button').textContent == '" + U8(u8"在线客服 (1)") + "'"));
    EXPECT_TRUE(
        Page("document.getElementById('morvale-chat-button').getAttribute('aria-label').indexOf('1') > 0"));
    EXPECT_TRUE(Page("document.title == '(1) " + U8(u8"新消息") + "'"));
    ASSERT_TRUE(
        Run("delete document.visibilityState; document.dispatchEvent(new Event('visibilitychange'))"));
    EXPECT_TRUE(
        Page("document.getElementById('morvale-chat-button').textContent == '" + U8(u8"在线客服") + "'"));
    EXPECT_TRUE(Page("document.title == 'Shop /'"));
    // The tone can be muted, and stays muted on the next page.
    ASSERT_TRUE(Run("document.getElementById('mute').click()"));
    ASSERT_NO_FATAL_FAILURE(OpenPage("/faq.html", false));
    EXPECT_TRUE(InChat("document.getElementById('mute').getAttribute('aria-pressed') == 'true'"));
    // Closed by the visitor, it stays closed on the next page.
    ASSERT_TRUE(Run("document.getElementById('close').click()"));
    ASSERT_TRUE(Page("getComputedStyle(document.getElementById('morvale-chat-frame')).display == 'none'"));
    ASSERT_TRUE(browser_->Navigate(shop_->Origin() + "/shoes.html"));
    ASSERT_TRUE(
        Page("document.getElementById('morvale-chat-button') && "
             "document.getElementById('morvale-chat-button').getAttribute('data-ready') == '1'"));
    EXPECT_EQ(browser_->Text("getComputedStyle(document.getElementById('morvale-chat-frame')).display"),
              "none");
}

// Text past the service's limit is held back with a word in the box, never cut: the visitor
// shortens it and it arrives whole.
TEST_F(WidgetJourney, LongTextIsHeldBackWithAWordInsteadOfCut) {
    ASSERT_NO_FATAL_FAILURE(Chatting("hello"));
    ASSERT_NO_FATAL_FAILURE(Accept());
    const std::string pasted(1201, 'x');
    ASSERT_TRUE(Type(pasted));
    ASSERT_TRUE(InChat("document.getElementById('count').textContent.indexOf('201') >= 0"));
    EXPECT_EQ(ChatText("document.getElementById('text').value"), pasted);
    EXPECT_TRUE(InChat("document.getElementById('send').disabled"));
    const std::string whole(1000, 'y');
    ASSERT_TRUE(Type(whole));
    ASSERT_TRUE(OperatorGot(whole));
    EXPECT_EQ(Confirmed(std::string(1000, 'x')), 0u);
}

// A line the service refuses for good says why, and what the visitor wrote is kept to send again:
// here the last operator went away unseen by the page, and the line becomes a left message.
TEST_F(WidgetJourney, ALineRefusedForGoodSaysWhyAndIsKeptToSendAgain) {
    ASSERT_NO_FATAL_FAILURE(OpenPage("/", true));
    ASSERT_TRUE(
        InChat("!document.getElementById('call').disabled && !document.getElementById('chat').hidden"));
    TakeEvents(Operator("/c/asetstatus.php?action=hide"));
    const std::string question = U8(u8"有40码的吗？");
    ASSERT_TRUE(Type(question));
    ASSERT_TRUE(
        InChat("document.getElementById('notice').textContent.indexOf('" + U8(u8"不在线") + "') >= 0"));
    EXPECT_TRUE(
        InChat("!document.getElementById('leavemsg').hidden && document.getElementById('lm-text').value == " +
               Js(question)));
    ASSERT_TRUE(
        Run("document.getElementById('lm-contact').value = '13800000000';"
            "document.getElementById('lm-send').click()"));
    EXPECT_TRUE(ConfirmedShows(U8(u8"留言已提交")));
}

// The waiting visitor's place in the queue and, after the site's wait, the offer to leave a message
// with what they already wrote, as the chat page shows them from the inbox's `queue` and
// `offer_message`: the page against a stand-in of the widget's API that answers with both.
TEST(WidgetWaiting, ThePlaceInTheQueueAndTheOfferToLeaveAMessageWithWhatWasWritten) {
    ASSERT_FALSE(HeadlessChromium::Program().empty()) << "chromium is not installed";
    httplib::Server api;
    std::mutex mutex;
    std::vector<std::string> asked;  // "name body" of every API request but the inbox
    Json message;
    api.Get("/w/demo/chat", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(service::WidgetChatHtml("demo", 1024, 1000, 1000), "text/html; charset=utf-8");
    });
    api.Get("/w/chat.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(service::WidgetChatJs(), "application/javascript; charset=utf-8");
    });
    api.Post(R"(/w/api/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        const Json body = service::ParseJson(req.body).value_or(Json::object());
        Json out = Json::object();
        out["ok"] = true;
        if (name == "inbox") {
            const bool first = service::NumberOf(body, "since") == 0;
            if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            out["chat"] = "calling";
            out["online"] = true;
            out["queue"] = 3;
            out["offer_message"] = true;
            out["events"] =
                first ? *service::ParseJson(
                            U8(u8R"([{"n":1,"type":"calling","rid":"R1","question":"有40码的吗？"},)"
                               u8R"({"n":2,"type":"mine","rid":"R1","html":"黑色&amp;白色<br>都行"}])"))
                      : Json::array();
        } else {
            if (name == "arrive") out["token"] = "V1.x";
            std::lock_guard lock(mutex);
            asked.push_back(name + " " + req.body);
            if (name == "message") message = body;
        }
        res.set_content(service::DumpJson(out), "application/json");
    });
    const int port = api.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { api.listen_after_bind(); });
    {
        HeadlessChromium browser;
        ASSERT_TRUE(browser.Running());
        ASSERT_TRUE(browser.OpenPage());
        ASSERT_TRUE(browser.Navigate("http://127.0.0.1:" + std::to_string(port) + "/w/demo/chat"));
        const auto page = [&](const std::string& expression) {
            return Until([&] {
                const auto v = browser.Eval(expression);
                return v && v->is_boolean() && v->get<bool>();
            });
        };
        EXPECT_TRUE(page("document.getElementById('state').textContent.indexOf('" + U8(u8"您排在第 3 位") +
                         "') >= 0"))
            << browser.Text("document.getElementById('state').textContent");
        ASSERT_TRUE(page("!document.getElementById('offer').hidden"));
        ASSERT_TRUE(browser.Eval("document.getElementById('offer-leave').click(); true"));
        ASSERT_TRUE(page("!document.getElementById('leavemsg').hidden"));
        EXPECT_EQ(browser.Text("document.getElementById('lm-text').value"),
                  U8(u8"有40码的吗？\n黑色&白色\n都行"));
        ASSERT_TRUE(
            browser.Eval("document.getElementById('lm-contact').value = '138';"
                         "document.getElementById('lm-send').click(); true"));
        // The message goes with a key; the visitor who left it no longer waits.
        EXPECT_TRUE(Until([&] {
            std::lock_guard lock(mutex);
            for (const auto& a : asked)
                if (a.rfind("cancel", 0) == 0) return true;
            return false;
        }));
        std::lock_guard lock(mutex);
        EXPECT_EQ(service::TextOf(message, "contact"), "138");
        EXPECT_EQ(service::TextOf(message, "key").size(), 32u);
    }
    api.stop();
    serving.join();
}

}  // namespace
}  // namespace morvale::test
