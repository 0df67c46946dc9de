// The visitor page of morvale-sim in a real browser (Debian's headless Chromium): what a visitor sees
// when the service goes away and comes back, and on moving to another page of the site.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "frame_reader.h"
#include "support/headless_chromium.h"
#include "service/json.h"
#include "sim_server.h"
#include "support/test_http_server.h"

namespace morvale::sim {
namespace {

using ::morvale::test::HeadlessChromium;
using ::morvale::test::WaitUntil;

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// A loopback port in front of the service that can be taken down and brought back: while down, every
// connection (those open and new ones) is closed without an answer, as if the service had gone; the
// service itself keeps its state meanwhile.
class Relay {
  public:
    explicit Relay(int targetPort) : target_(targetPort) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_, 64);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~Relay() {
        stopping_ = true;
        shutdown(listen_, SHUT_RDWR);
        acceptor_.join();
        SetDown(true);
        for (auto& t : pumps_) t.join();
        close(listen_);
    }

    int port() const { return port_; }

    void SetDown(bool down) {
        std::lock_guard lock(mutex_);
        down_ = down;
        if (!down) return;
        for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }

  private:
    void Accept() {
        for (;;) {
            const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::lock_guard lock(mutex_);
            if (stopping_ || down_) {
                close(client);
                continue;
            }
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(target_));
            if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(server);
                close(client);
                continue;
            }
            open_.push_back(client);
            open_.push_back(server);
            pumps_.emplace_back([this, client, server] { Pump(client, server); });
        }
    }

    // Copies bytes both ways until either side ends (or SetDown shuts both).
    void Pump(int a, int b) {
        char buf[65536];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        for (bool open = true; open;) {
            if (poll(fds, 2, -1) < 0) break;
            for (int i = 0; i < 2 && open; ++i) {
                if (fds[i].revents == 0) continue;
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                open = n > 0 && write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) == n;
            }
        }
        std::lock_guard lock(mutex_);
        std::erase(open_, a);
        std::erase(open_, b);
        close(a);
        close(b);
    }

    int target_;
    int port_ = 0;
    int listen_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    bool down_ = false;
    std::vector<int> open_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

class VisitorPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(HeadlessChromium::Program().empty())
            << "chromium is not installed (Debian package \"chromium\"; scripts/deps.sh installs it)";
        SimOptions o;
        o.port = 0;
        server_ = std::make_unique<SimServer>(o);
        ASSERT_TRUE(server_->Start());
        relay_ = std::make_unique<Relay>(server_->port());
        browser_ = std::make_unique<HeadlessChromium>();
        ASSERT_TRUE(browser_->Running());
        ASSERT_TRUE(browser_->OpenPage());
        // Every promise rejection nobody handled is counted, on every page.
        ASSERT_TRUE(
            browser_->AddInitScript("window.__unhandled = 0; addEventListener('unhandledrejection', "
                                    "function(){ window.__unhandled++; });"));
    }
    void TearDown() override {
        browser_.reset();
        relay_.reset();
        if (server_) server_->Stop();
    }

    std::string PageUrl(const std::string& file = "") const {
        return "http://127.0.0.1:" + std::to_string(relay_->port()) + "/site/demo/" + file;
    }

    // An operator's request on the service directly (not through the relay); the reply body.
    std::string Operator(const std::string& target) {
        httplib::Client http("127.0.0.1", server_->port());
        httplib::Headers headers;
        if (!sid_.empty()) headers.emplace("Cookie", "PHPSESSID=" + sid_);
        auto res = http.Get(target, headers);
        return res ? res->body : std::string();
    }

    // Until the expression is true in the page. Generous: the first page a fresh browser renders
    // can wait seconds for the system's font cache.
    // What the chat box shows, for a failure's message.
    std::string PageState() {
        return browser_->Text(
            "JSON.stringify({text: document.getElementById('text').value, state: "
            "document.getElementById('state').textContent, error: "
            "document.getElementById('error').textContent, "
            "send: document.getElementById('send').disabled, log: "
            "document.getElementById('log').textContent})");
    }

    bool WaitFor(const std::string& expression) {
        return WaitUntil(
            [&] {
                const auto value = browser_->Eval(expression);
                return value && value->is_boolean() && value->get<bool>();
            },
            std::chrono::seconds(30));
    }

    std::unique_ptr<SimServer> server_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<HeadlessChromium> browser_;
    std::string sid_;
};

TEST_F(VisitorPageTest, ServiceDownIsShownTypedTextKeptAndSentWhenItIsBack) {
    // The visitor opens the site and asks; an operator accepts.
    ASSERT_TRUE(browser_->Navigate(PageUrl()));
    ASSERT_TRUE(WaitFor("!!sessionStorage.getItem('morvale-sim-vid-demo')"));
    const std::string vid = browser_->Text("sessionStorage.getItem('morvale-sim-vid-demo')");
    ASSERT_TRUE(
        browser_->Eval(U8(u8"document.getElementById('text').value = '在吗'; "
                          "document.getElementById('call').click(); true")));
    ASSERT_TRUE(
        WaitFor("document.getElementById('state').textContent.indexOf('" + U8(u8"等待客服") + "') >= 0"));
    ASSERT_TRUE(WaitFor("document.getElementById('text').value == ''"));  // the request was taken
    const auto login = test::ReadFrames(
        Operator("/live/c/alogin.php?action=login&site=demo&user=op01&pass=123456&app=morvale&ver=1&hide=0"));
    ASSERT_EQ(login.frames.size(), 1u);
    sid_ = login.frames[0].fields[1];
    const Json state = server_->service().Snapshot();
    std::string rid;
    for (const auto& chat : state.at("chats")) {
        if (TextOf(chat, "vid") == vid) rid = TextOf(chat, "rid");
    }
    ASSERT_FALSE(rid.empty()) << DumpJson(state);
    Operator("/live/c/aaccept.php?action=accept&aspid=1001&rid=" + rid +
             "&user=op01&opid=" + login.frames[0].fields[4] + "&site=demo");
    ASSERT_TRUE(WaitFor("!document.getElementById('send').disabled"));

    // The service goes away; the visitor types and sends.
    relay_->SetDown(true);
    const std::string typed = U8(u8"价格多少？");
    ASSERT_TRUE(browser_->Eval("document.getElementById('text').value = '" + typed +
                               "'; document.getElementById('send').click(); true"));
    EXPECT_TRUE(
        WaitFor("(function(e){ return getComputedStyle(e).display != 'none' && "
                "e.textContent.indexOf('" +
                U8(u8"无法连接客服系统") +
                "') >= 0; })("
                "document.getElementById('error'))"))
        << browser_->Text("document.getElementById('error').outerHTML");
    EXPECT_EQ(browser_->Text("document.getElementById('text').value"), typed);
    EXPECT_NE(browser_->Text("document.getElementById('state').textContent").find(U8(u8"连接中断")),
              std::string::npos);

    // Back again: the message goes out by itself, the box empties, the notice goes.
    relay_->SetDown(false);
    ASSERT_TRUE(WaitFor("document.getElementById('text').value == ''")) << PageState();
    EXPECT_TRUE(WaitFor("getComputedStyle(document.getElementById('error')).display == 'none'"));
    EXPECT_TRUE(WaitFor("document.getElementById('log').textContent.indexOf('" + typed + "') >= 0"));
    // The operator got it once (narrow literals are GBK, as the wire).
    int received = 0;
    for (const auto& frame : test::ReadFrames(Operator("/live/c/a.php?")).frames) {
        if (frame.type == 112 && frame.fields.size() > 3 && frame.fields[3] == "价格多少？") ++received;
    }
    EXPECT_EQ(received, 1);

    // The operator answers; on the next page the whole conversation shows, the visitor's lines too.
    Operator("/live/c/asendmsg.php?vid=" + vid + "&rid=" + rid + "&msg=%C4%FA%BA%C3");  // 您好 in GBK
    ASSERT_TRUE(WaitFor("document.getElementById('log').textContent.indexOf('" + U8(u8"您好") + "') >= 0"));
    ASSERT_TRUE(browser_->Navigate(PageUrl("price.html")));
    ASSERT_TRUE(
        WaitFor("location.pathname == '/site/demo/price.html' && "
                "document.getElementById('log').textContent.indexOf('" +
                U8(u8"您好") + "') >= 0"));
    const std::string log = browser_->Text("document.getElementById('log').textContent");
    EXPECT_NE(log.find(U8(u8"我：在吗")), std::string::npos) << log;
    EXPECT_NE(log.find(U8(u8"我：") + typed), std::string::npos) << log;
    EXPECT_LT(log.find(typed), log.find(U8(u8"您好")));  // in the order they were said
    EXPECT_EQ(browser_->Text("sessionStorage.getItem('morvale-sim-vid-demo')"), vid);
    const auto unhandled = browser_->Eval("window.__unhandled");
    ASSERT_TRUE(unhandled && unhandled->is_number());
    EXPECT_EQ(unhandled->get<double>(), 0);
}

}  // namespace
}  // namespace morvale::sim
