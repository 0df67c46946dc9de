// The chat widget in a real browser (Debian's headless Chromium): a shop page on another loopback
// site (127.0.0.2) embeds the snippet of morvale-sim's site; the visitor chats with an operator who
// works through the protocol as the workbench does, files go both ways, a message is left while
// nobody is online, and a page whose origin the site did not list cannot frame the chat.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "frame_reader.h"
#include "headless_chromium.h"
#include "service/json.h"
#include "service/wire.h"
#include "sim_server.h"
#include "support/test_http_server.h"

namespace morvale::sim {
namespace {

using ::morvale::test::HeadlessChromium;
using ::morvale::test::WaitUntil;

// Reinterprets the char8_t bytes of a u8 literal as char, so UTF-8 text can be joined with
// std::string without being re-encoded.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The shop: two pages that carry the snippet, on its own address.
class Shop {
  public:
    // Registers one handler per path; each copy captures the snippet and its own path, so the
    // title differs between the two pages, and either page links to /price.html.
    explicit Shop(const std::string& snippet) {
        for (const char* page : {"/", "/price.html"}) {
            server_.Get(page, [snippet, page](const httplib::Request&, httplib::Response& res) {
                res.set_content(U8(u8"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>示例商店 ") +
                                    page +
                                    "</title></head><body><h1>Shop</h1><a id=\"next\" href=\"/price.html\">" +
                                    "price</a>" + snippet + "</body></html>",
                                "text/html; charset=utf-8");
            });
        }
        port_ = server_.bind_to_any_port("127.0.0.2");
        // The port is bound before the thread starts, so Origin is valid as soon as the
        // constructor returns; listen_after_bind blocks in this thread until stop.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop makes listen_after_bind return, so the join does not hang.
    ~Shop() {
        server_.stop();
        thread_.join();
    }
    bool Listening() const { return port_ > 0; }
    std::string Origin() const { return "http://127.0.0.2:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

class WidgetPageTest : public ::testing::Test {
  protected:
    // The sim starts first because the snippet embeds its BaseUrl. AttachFrames runs before any
    // navigation, so the chat iframe is auto-attached and FrameSession can find it.
    void SetUp() override {
        ASSERT_FALSE(HeadlessChromium::Program().empty())
            << "chromium is not installed (Debian package \"chromium\"; scripts/deps.sh installs it)";
        SimOptions o;
        o.port = 0;
        server_ = std::make_unique<SimServer>(o);
        ASSERT_TRUE(server_->Start());
        shop_ =
            std::make_unique<Shop>("<script async src=\"" + server_->BaseUrl() + "/w/demo.js\"></script>");
        ASSERT_TRUE(shop_->Listening()) << "127.0.0.2 cannot be bound";
        browser_ = std::make_unique<HeadlessChromium>();
        ASSERT_TRUE(browser_->Running());
        ASSERT_TRUE(browser_->OpenPage());
        ASSERT_TRUE(browser_->AttachFrames());
        // mkdtemp rewrites the X's in place, so dir then holds the created directory's path.
        char dir[] = "/tmp/morvale-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        downloads_ = dir;
        ASSERT_TRUE(browser_->AllowDownloads(downloads_));
    }
    // Releases everything in reverse order of creation. The error_code overload keeps remove_all
    // from throwing if the directory is already gone.
    void TearDown() override {
        browser_.reset();
        shop_.reset();
        if (server_) server_->Stop();
        std::error_code ec;
        if (!downloads_.empty()) std::filesystem::remove_all(downloads_, ec);
    }

    // Reads the whole file as bytes; a file that does not exist yet gives an empty string, so
    // callers can poll until a download appears.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // An operator's request, as the workbench makes it; the reply body.
    std::string Operator(const std::string& target, const std::string& body = {},
                         const std::string& type = {}) {
        httplib::Client http("127.0.0.1", server_->port());
        httplib::Headers headers;
        if (!sid_.empty()) headers.emplace("Cookie", "PHPSESSID=" + sid_);
        // A non-empty body turns the request into a POST with the given content type; a failed
        // request yields an empty body.
        auto res = body.empty() ? http.Get(target, headers) : http.Post(target, headers, body, type);
        return res ? res->body : std::string();
    }
    void SignIn() {
        // The login reply must be exactly one frame; its second field is the session id used as
        // the cookie in all later operator calls.
        const auto login = test::ReadFrames(Operator(
            "/live/c/alogin.php?action=login&site=demo&user=op01&pass=123456&app=morvale&ver=1&hide=0"));
        ASSERT_EQ(login.frames.size(), 1u);
        sid_ = login.frames[0].fields[1];
    }
    // The HTML of the visitor messages that reached the operator since the last look.
    std::vector<std::string> VisitorLines() {
        std::vector<std::string> out;
        // Keeps only visitor-message frames with more than three fields, taking field 3. Callers
        // rely on each poll returning only new lines.
        for (const auto& frame : test::ReadFrames(Operator("/live/c/a.php?")).frames)
            if (frame.type == kVisitorMsg && frame.fields.size() > 3) out.push_back(frame.fields[3]);
        return out;
    }

    // Polls for up to 30 seconds. Only a JavaScript boolean true ends the wait, so a thrown error
    // or a truthy non-boolean keeps waiting; that is why callers coerce with !!.
    bool Page(const std::string& expression) {
        return WaitUntil(
            [&] {
                const auto v = browser_->Eval(expression);
                return v && v->is_boolean() && v->get<bool>();
            },
            std::chrono::seconds(30));
    }
    bool InChat(const std::string& expression) {
        return WaitUntil(
            [&] {
                const auto v = browser_->EvalIn(frame_, expression);
                return v && v->is_boolean() && v->get<bool>();
            },
            std::chrono::seconds(30));
    }
    // The appended "; true" gives the statements a value, so a run that does not throw yields true
    // and one that throws yields false.
    bool Run(const std::string& statements) {
        return browser_->EvalIn(frame_, statements + "; true").has_value();
    }
    // DumpJson turns the text into a quoted JSON string, which is also a valid JavaScript literal,
    // so quotes and non-ASCII text need no hand escaping.
    bool LogShows(const std::string& text) {
        return InChat("document.getElementById('log').textContent.indexOf(" + DumpJson(Json(text)) +
                      ") >= 0");
    }
    // Opens a shop page and the chat on it (the frame's own session then in frame_).
    void OpenChatOn(const std::string& path) {
        // The old chat frame's session is passed as the one to skip, so FrameSession waits for the
        // frame on the new page instead of returning the stale one.
        const std::string before = frame_;
        ASSERT_TRUE(browser_->Navigate(shop_->Origin() + path));
        // The click is sent only after data-ready is "1"; the frame's display switching to block
        // then shows the chat has opened.
        ASSERT_TRUE(
            Page("!!document.getElementById('morvale-chat-button') && "
                 "document.getElementById('morvale-chat-button').getAttribute('data-ready') == '1'"));
        ASSERT_TRUE(browser_->Eval("document.getElementById('morvale-chat-button').click(); true"));
        ASSERT_TRUE(
            Page("getComputedStyle(document.getElementById('morvale-chat-frame')).display == 'block'"));
        frame_ = browser_->FrameSession("/w/demo/chat", before);
        ASSERT_FALSE(frame_.empty());
    }

    std::unique_ptr<SimServer> server_;
    std::unique_ptr<Shop> shop_;
    std::unique_ptr<HeadlessChromium> browser_;
    std::string sid_, frame_, downloads_;
};

TEST_F(WidgetPageTest, AVisitorOnAnotherSiteChatsWithAnOperatorFilesBothWaysAndLeavesAMessage) {
    // Lists only the shop's origin for the demo site.
    ASSERT_TRUE(server_->service().SetOrigins("demo", {shop_->Origin()}));
    // Counts from the current number, so messages already held by the service do not affect the
    // check.
    const int leftBefore = server_->service().LeaveMsgCount("demo");

    // Nobody is online: the chat offers the left-message form.
    ASSERT_NO_FATAL_FAILURE(OpenChatOn("/"));
    // No operator has signed in yet, so the left-message form must be visible.
    ASSERT_TRUE(InChat("!document.getElementById('leavemsg').hidden"));
    ASSERT_TRUE(
        Run(U8(u8"document.getElementById('lm-name').value = '王先生';"
               "document.getElementById('lm-contact').value = '13800000000';"
               "document.getElementById('lm-text').value = '<b>请</b>回电';"
               "document.getElementById('lm-send').click()")));
    ASSERT_TRUE(LogShows(U8(u8"留言已提交")));
    EXPECT_EQ(server_->service().LeaveMsgCount("demo"), leftBefore + 1);
    ASSERT_FALSE(server_->service().LeftMessages("demo").empty());
    EXPECT_EQ(server_->service().LeftMessages("demo").back().text, "<b>请</b>回电");

    // An operator signs in; on the next page the visitor asks.
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(OpenChatOn("/price.html"));
    // With an operator now signed in, the call button is enabled and the chat panel shown.
    ASSERT_TRUE(
        InChat("!document.getElementById('call').disabled && !document.getElementById('chat').hidden"));
    ASSERT_TRUE(
        Run(U8(u8"document.getElementById('text').value = '在吗'; document.getElementById('call').click()")));
    ASSERT_TRUE(
        InChat("document.getElementById('state').textContent.indexOf('" + U8(u8"等待客服") + "') >= 0"));
    std::string vid, rid;
    // The loop keeps the vid and rid of the last chat in the snapshot; waiting ends once some chat
    // has a rid.
    ASSERT_TRUE(WaitUntil([&] {
        const Json state = server_->service().Snapshot();
        for (const auto& chat : state.at("chats")) {
            vid = TextOf(chat, "vid");
            rid = TextOf(chat, "rid");
        }
        return !rid.empty();
    }));
    // Accepting the chat by its rid is what enables the visitor's send button checked next.
    Operator("/live/c/aaccept.php?action=accept&aspid=1001&rid=" + rid + "&user=op01&site=demo");
    ASSERT_TRUE(InChat("!document.getElementById('send').disabled"));

    // The visitor writes; the operator gets it escaped.
    VisitorLines();
    ASSERT_TRUE(
        Run(U8(u8"document.getElementById('text').value = '<img src=x onerror=alert(1)>价格？';"
               "document.getElementById('send').click()")));
    std::vector<std::string> lines;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& l : VisitorLines()) lines.push_back(l);
        return !lines.empty();
    }));
    // The angle brackets reach the operator as entities, while the non-ASCII text passes through
    // unchanged.
    EXPECT_EQ(lines[0], "&lt;img src=x onerror=alert(1)&gt;价格？");

    // The operator answers and sends a file; the visitor sees both and fetches the file.
    Operator("/live/c/asendmsg.php?vid=" + vid + "&rid=" + rid + "&msg=%C4%FA%BA%C3");  // 您好 in GBK
    ASSERT_TRUE(LogShows(U8(u8"您好")));
    // A hand-built multipart body with boundary XB: the vid and rid fields name the chat, and the
    // file field carries price.txt.
    const std::string multipart =
        "--XB\r\nContent-Disposition: form-data; name=\"vid\"\r\n\r\n" + vid +
        "\r\n--XB\r\nContent-Disposition: form-data; name=\"rid\"\r\n\r\n" + rid +
        "\r\n--XB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"price.txt\"\r\n\r\n"
        "980 yuan\r\n--XB--\r\n";
    Operator("/live/c/asendfile.php", multipart, "multipart/form-data; boundary=XB");
    ASSERT_TRUE(InChat("!!document.querySelector('#log a.file')"));
    ASSERT_TRUE(Run("document.querySelector('#log a.file').click()"));
    // The browser saves the download under its suggested name in downloads_; ReadFile gives ""
    // until then, so the content is polled.
    const std::string saved = downloads_ + "/price.txt";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(saved) == "980 yuan"; }, std::chrono::seconds(30)))
        << ReadFile(saved);

    // The visitor sends a file; the operator's line links to it.
    ASSERT_TRUE(Run(
        "var t = new DataTransfer(); t.items.add(new File(['hello from the visitor'], 'photo.txt'));"
        "var f = document.getElementById('file'); f.files = t.files; f.dispatchEvent(new Event('change'))"));
    std::smatch link;
    std::string fileLine;
    // The file was put into the input through a DataTransfer, and its change event started the
    // upload; the wait keeps the operator line naming photo.txt.
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& l : VisitorLines())
            if (l.find("photo.txt") != std::string::npos) fileLine = l;
        return !fileLine.empty();
    }));
    // Captures only the path from /files/ onward, dropping scheme and host, so Operator can fetch
    // it from the sim directly.
    ASSERT_TRUE(std::regex_search(fileLine, link, std::regex("href='http://[^/]+(/files/[^']+)'")))
        << fileLine;
    EXPECT_EQ(Operator(link[1].str()), "hello from the visitor");

    // The next page of the visit shows the whole conversation again.
    ASSERT_NO_FATAL_FAILURE(OpenChatOn("/"));
    for (const std::string& said :
         std::vector<std::string>{U8(u8"在吗"), U8(u8"价格？"), U8(u8"您好"), std::string("price.txt")})
        EXPECT_TRUE(LogShows(said)) << said;
    // Nothing the visitor typed ran as script in the chat page.
    EXPECT_EQ(browser_->EvalIn(frame_, "document.querySelectorAll('#log img[onerror], #log script').length"),
              Json(0));
}

TEST_F(WidgetPageTest, APageWhoseOriginTheSiteDidNotListCannotFrameTheChat) {
    // The site lists an unrelated origin, so the shop's own origin is not among those allowed.
    ASSERT_TRUE(server_->service().SetOrigins("demo", {"http://127.0.0.3:1"}));
    ASSERT_TRUE(browser_->Navigate(shop_->Origin() + "/"));
    // The iframe element is still inserted by the snippet; only its content is refused.
    ASSERT_TRUE(Page("!!document.getElementById('morvale-chat-frame')"));
    // The refusal surfaces as a browser log entry that mentions the frame-ancestors directive.
    EXPECT_TRUE(browser_->LogContains("frame-ancestors"));
    // Since the chat page never loaded, no live visitor is registered, and the button never
    // becomes ready.
    EXPECT_TRUE(server_->service().LiveVisitors(false).empty());
    EXPECT_EQ(
        browser_->Text("document.getElementById('morvale-chat-button').getAttribute('data-ready') || ''"),
        "");
}

}  // namespace
}  // namespace morvale::sim
