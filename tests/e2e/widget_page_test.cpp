// The chat widget in a real browser (Debian's headless Chromium), against both services: the
// stand-in morvale-sim and the real morvale-server behind its own network front, each run as its own
// process. A shop on another loopback site (127.0.0.2) pastes the site's snippet; the visitor leaves
// a message while nobody is online, then chats with an operator who signs in over the protocol as the
// workbench does, files go both ways, and what the visitor typed or brought along (name, message,
// page title, referrer) reaches the operator's lists and pages as text. A page whose origin the site
// did not list cannot frame the chat.
//
// The real server is set up with its admin commands (init, operator add, site origins, embed) and its
// operator signs in with the password given to `operator add`; the stand-in with its control API and
// its built-in accounts.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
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

// UTF-8 text (narrow literals are GB18030 in this build; the browser speaks UTF-8, the operator's
// side GBK).
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// What a hostile visitor types or brings along; each must reach the operator as text.
constexpr const char* kScriptName = "<script>alert(1)</script>";
constexpr const char* kScriptWords = "<script>alert(3)</script>";
constexpr const char* kImgLine = "<img src=x onerror=alert(4)>";
// The same as the operator's pages must show it.
constexpr const char* kEscapedScript = "&lt;script&gt;alert(";
constexpr const char* kEscapedImg = "&lt;img src=x onerror=alert(";

// Whether a page the service made for the operator holds any of the visitor's markup as markup.
bool HoldsVisitorMarkup(const std::string& page) {
    return page.find("<script>alert(") != std::string::npos || page.find("<img src=x") != std::string::npos;
}

// The service the widget comes from, as a site has it set up.
class ChatService {
  public:
    virtual ~ChatService() = default;
    // The service's port on 127.0.0.1, or 0 when it did not start.
    virtual int Port() const = 0;
    // Sets the origins of the pages that may embed the widget of site demo, the service's own way.
    virtual bool AllowOrigins(const std::vector<std::string>& origins) = 0;
    // What the site pastes into its pages.
    virtual std::string Snippet() = 0;
    // What the service said on its way, for a failure's message.
    virtual std::string Output() = 0;

    // The operator of site demo who chats with the visitor, and the path below which the workbench
    // finds the protocol and the operator pages.
    std::string login = "op01", pass, prefix = "/morvale";
};

// morvale-sim: its control API and its built-in accounts.
class StandIn : public ChatService {
  public:
    StandIn() { pass = "123456"; }
    int Port() const override { return sim_.port; }
    bool AllowOrigins(const std::vector<std::string>& origins) override {
        Json body = Json::object();
        body["site"] = "demo";
        body["origins"] = Json(origins);
        return !sim_.Control("site/origins", service::DumpJson(body)).empty();
    }
    std::string Snippet() override {
        return "<script async src=\"http://127.0.0.1:" + std::to_string(sim_.port) + "/w/demo.js\"></script>";
    }
    std::string Output() override {
        std::string text;
        for (const auto& line : sim_.Lines()) text += line + "\n";
        return text + sim_.ErrText();
    }

  private:
    Sim sim_;
};

// morvale-server: a data folder made with the admin commands, `serve` on a port of the system's
// choosing, announced as the service's public address (which the snippet names).
class RealServer : public ChatService {
  public:
    RealServer() {
        pass = "op01-widget-7";
        if (!InitServerData(data_, "demo", {{login, pass}})) return;
        {
            ServerProcess first(data_);
            port_ = first.port;
            first.Signal(SIGTERM);
            if (first.Wait() != 0) port_ = 0;
        }
        if (port_ > 0) Serve();
    }
    int Port() const override { return server_ && server_->port == port_ ? port_ : 0; }
    // `site origins`; the running service takes it within seconds: wait until its chat page may be
    // framed by every one of them.
    bool AllowOrigins(const std::vector<std::string>& origins) override {
        std::vector<std::string> args{"site", "origins", "--data", data_, "demo"};
        args.insert(args.end(), origins.begin(), origins.end());
        if (ServerCommand(args) != 0) return false;
        httplib::Client http("127.0.0.1", port_);
        return Until([&] {
            auto res = http.Get("/w/demo/chat");
            if (!res) return false;
            const std::string csp = res->get_header_value("Content-Security-Policy");
            for (const std::string& origin : origins)
                if (csp.find(" " + origin) == std::string::npos) return false;
            return true;
        });
    }
    std::string Snippet() override {
        ChildProcess embed(MORVALE_SERVER, {"embed", "--data", data_, "demo"});
        embed.CloseInput();
        if (embed.Wait() != 0 || embed.Lines().size() != 1) return {};
        return embed.Lines()[0];
    }
    std::string Output() override { return server_ ? server_->ErrText() : std::string(); }

  private:
    void Serve() {
        server_ = std::make_unique<ServerProcess>(
            data_, std::vector<std::string>{"--public-url", "http://127.0.0.1:" + std::to_string(port_)},
            port_);
    }

    TempDir dir_;
    const std::string data_ = dir_ / "data";
    int port_ = 0;
    std::unique_ptr<ServerProcess> server_;
};

struct Backend {
    const char* name;
    std::function<std::unique_ptr<ChatService>()> make;
};
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class WidgetPage : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(HeadlessChromium::Program().empty())
            << "chromium is not installed (Debian package \"chromium\"; scripts/deps.sh installs it)";
        service_ = GetParam().make();
        ASSERT_GT(service_->Port(), 0) << service_->Output();
        const std::string snippet = service_->Snippet();
        ASSERT_NE(snippet.find("/w/demo.js\""), std::string::npos) << snippet;
        shop_ =
            std::make_unique<TestShop>(snippet, std::map<std::string, std::string>{
                                                    {"/", U8(u8"&lt;img src=x onerror=alert(2)&gt;示例商店")},
                                                    {"/price.html", U8(u8"价格")},
                                                });
        ASSERT_TRUE(shop_->Listening()) << "127.0.0.2 cannot be bound";
        browser_ = std::make_unique<HeadlessChromium>();
        ASSERT_TRUE(browser_->Running());
        ASSERT_TRUE(browser_->OpenPage());
        ASSERT_TRUE(browser_->AttachFrames());
        char dir[] = "/tmp/morvale-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        downloads_ = dir;
        ASSERT_TRUE(browser_->AllowDownloads(downloads_));
    }
    void TearDown() override {
        browser_.reset();
        shop_.reset();
        if (HasFailure() && service_) std::cerr << "the service said:\n" << service_->Output();
        service_.reset();
        std::error_code ec;
        if (!downloads_.empty()) std::filesystem::remove_all(downloads_, ec);
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // An operator's request below the workbench's path, as the workbench makes it; the reply's body.
    std::string Operator(const std::string& target, const std::string& body = {},
                         const std::string& type = "application/x-www-form-urlencoded") {
        httplib::Client http("127.0.0.1", service_->Port());
        http.set_read_timeout(30, 0);
        httplib::Headers headers;
        if (!sid_.empty()) headers.emplace("Cookie", "PHPSESSID=" + sid_);
        const std::string path = service_->prefix + target;
        auto res = body.empty() ? http.Get(path, headers) : http.Post(path, headers, body, type);
        return res ? res->body : std::string();
    }
    // Signs the operator in with its password; the number of unread left messages it is told.
    std::optional<int> SignIn() {
        const auto login =
            ReadFrames(Operator("/c/alogin.php", "action=login&site=demo&user=" + service_->login + "&pass=" +
                                                     service_->pass + "&app=morvale&ver=1&hide=0"));
        if (login.frames.size() != 1 || login.frames[0].fields.size() < 10 ||
            login.frames[0].fields[0] != "1")
            return std::nullopt;
        sid_ = login.frames[0].fields[1];
        return std::stoi(login.frames[0].fields[9]);
    }
    // The first event of the operator's sign-in of `type` that `match` takes (frames it does not take
    // are kept for later), as the keep-alive hands them out.
    std::optional<TestFrame> Event(int type, const std::function<bool(const TestFrame&)>& match = {}) {
        std::optional<TestFrame> found;
        Until([&] {
            for (auto& f : ReadFrames(Operator("/c/a.php?")).frames) events_.push_back(std::move(f));
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (it->type != type || (match && !match(*it))) continue;
                found = std::move(*it);
                events_.erase(it);
                return true;
            }
            return false;
        });
        return found;
    }
    // An operator page ("/setting/leavemsg.php?...") of the sign-in.
    std::string OperatorPage(const std::string& target) {
        return Operator(target + (target.find('?') == std::string::npos ? "?" : "&") + "PHPSESSID=" + sid_);
    }

    bool Page(const std::string& expression) {
        return Until([&] {
            const auto v = browser_->Eval(expression);
            return v && v->is_boolean() && v->get<bool>();
        });
    }
    bool InChat(const std::string& expression) {
        return Until([&] {
            const auto v = browser_->EvalIn(frame_, expression);
            return v && v->is_boolean() && v->get<bool>();
        });
    }
    // The text an expression evaluates to in the chat page ("" for anything else).
    std::string ChatText(const std::string& expression) {
        const auto v = browser_->EvalIn(frame_, expression);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    }
    bool Run(const std::string& statements) {
        return browser_->EvalIn(frame_, statements + "; true").has_value();
    }
    // Sets the value of a field of the chat page (UTF-8).
    bool Fill(const std::string& id, const std::string& value) {
        return Run("document.getElementById('" + id + "').value = " + service::DumpJson(Json(value)));
    }
    bool LogShows(const std::string& text) {
        return InChat("document.getElementById('log').textContent.indexOf(" + service::DumpJson(Json(text)) +
                      ") >= 0");
    }
    // Opens a shop page and the chat on it (the frame's own session then in frame_).
    void OpenChatOn(const std::string& path, const std::string& referrer = {}) {
        const std::string before = frame_;
        ASSERT_TRUE(browser_->Navigate(shop_->Origin() + path, referrer));
        ASSERT_TRUE(
            Page("!!document.getElementById('morvale-chat-button') && "
                 "document.getElementById('morvale-chat-button').getAttribute('data-ready') == '1'"));
        // A chat the visitor opened stays open on the visit's next page.
        ASSERT_TRUE(browser_->Eval(
            "var f = document.getElementById('morvale-chat-frame');"
            "if (f.style.display == 'none') document.getElementById('morvale-chat-button').click(); true"));
        ASSERT_TRUE(
            Page("getComputedStyle(document.getElementById('morvale-chat-frame')).display == 'block'"));
        frame_ = browser_->FrameSession("/w/demo/chat", before);
        ASSERT_FALSE(frame_.empty());
    }

    std::unique_ptr<ChatService> service_;
    std::unique_ptr<TestShop> shop_;
    std::unique_ptr<HeadlessChromium> browser_;
    std::string sid_, frame_, downloads_;
    std::vector<TestFrame> events_;
};

TEST_P(WidgetPage, AVisitorOnAnotherSiteLeavesAMessageThenChatsWithAnOperatorFilesBothWays) {
    ASSERT_TRUE(service_->AllowOrigins({shop_->Origin()})) << service_->Output();

    // Nobody is online: the chat, on a page the visitor found by a search, offers the left-message form.
    ASSERT_NO_FATAL_FAILURE(OpenChatOn("/", std::string("https://www.baidu.com/s?wd=") + kScriptWords));
    ASSERT_TRUE(InChat("!document.getElementById('leavemsg').hidden"));
    ASSERT_TRUE(Fill("lm-name", kScriptName));
    ASSERT_TRUE(Fill("lm-contact", "13800000000"));
    ASSERT_TRUE(Fill("lm-text", U8(u8"<b>请</b>回电 ") + kImgLine));
    ASSERT_TRUE(Run("document.getElementById('lm-send').click()"));
    ASSERT_TRUE(LogShows(U8(u8"留言已提交")));

    // The operator signs in: the count of unread left messages is the page's, which shows this one as
    // text.
    const std::optional<int> unread = SignIn();
    ASSERT_TRUE(unread.has_value()) << service_->Output();
    const std::string left = OperatorPage("/setting/leavemsg.php");
    EXPECT_EQ(Count(left, "name=\"read\""), static_cast<std::size_t>(*unread)) << left;
    EXPECT_NE(left.find("13800000000"), std::string::npos) << left;
    EXPECT_NE(left.find("&lt;b&gt;"), std::string::npos) << left;
    EXPECT_NE(left.find(std::string(kEscapedScript) + "1)"), std::string::npos) << left;
    EXPECT_NE(left.find(std::string(kEscapedImg) + "4)"), std::string::npos) << left;
    EXPECT_FALSE(HoldsVisitorMarkup(left)) << left;
    // The visitor list: the page's title and the search words are attribute text.
    const auto list = ReadFrames(Operator("/c/avisitorlist.php?")).frames;
    ASSERT_FALSE(list.empty());
    ASSERT_EQ(list[0].type, service::kVisitorAll);
    EXPECT_NE(list[0].payload.find(std::string("title=\"") + kEscapedImg + "2)"), std::string::npos)
        << list[0].payload;
    EXPECT_NE(list[0].payload.find(std::string("keyvalue=\"") + kEscapedScript + "3)"), std::string::npos)
        << list[0].payload;
    EXPECT_FALSE(HoldsVisitorMarkup(list[0].payload)) << list[0].payload;

    // On the next page the visitor, under a name of script, asks.
    ASSERT_NO_FATAL_FAILURE(OpenChatOn("/price.html"));
    ASSERT_TRUE(
        InChat("!document.getElementById('call').disabled && !document.getElementById('chat').hidden"));
    ASSERT_TRUE(Fill("name", kScriptName));
    ASSERT_TRUE(Fill("text", U8(u8"在吗")));
    ASSERT_TRUE(Run("document.getElementById('call').click()"));
    ASSERT_TRUE(
        InChat("document.getElementById('state').textContent.indexOf('" + U8(u8"等待客服") + "') >= 0"));
    const auto call = Event(service::kVisitorCall, [](const TestFrame& f) { return f.fields.size() > 5; });
    ASSERT_TRUE(call.has_value());
    const std::string vid = call->fields[2], guest = call->fields[4], rid = call->fields[5];
    Operator("/c/aaccept.php?action=accept&rid=" + rid);
    ASSERT_TRUE(InChat("!document.getElementById('send').disabled"));

    // The visitor writes; the operator gets it escaped.
    ASSERT_TRUE(Fill("text", std::string(kImgLine) + U8(u8"价格？")));
    ASSERT_TRUE(Run("document.getElementById('send').click()"));
    const auto line = Event(service::kVisitorMsg);
    ASSERT_TRUE(line.has_value() && line->fields.size() > 3);
    EXPECT_EQ(line->fields[3], "&lt;img src=x onerror=alert(4)&gt;价格？");

    // Files go both ways, each a little under the cap the chat page states (the service holds
    // operators' files to the same): a marker, then filler.
    const auto cap =
        browser_->EvalIn(frame_, "Number(document.documentElement.getAttribute('data-max-upload'))");
    ASSERT_TRUE(cap && cap->is_number());
    const std::size_t fileSize = cap->get<std::size_t>() - 1024;
    const auto fileOf = [&](const std::string& marker) {
        return marker + std::string(fileSize - marker.size(), 'x');
    };

    // The operator answers and sends a file; the visitor sees both and fetches the file.
    Operator("/c/asendmsg.php?vid=" + vid + "&rid=" + rid + "&msg=%C4%FA%BA%C3");  // 您好 in GBK
    ASSERT_TRUE(LogShows(U8(u8"您好")));
    const std::string multipart = "--XB\r\nContent-Disposition: form-data; name=\"vid\"\r\n\r\n" + vid +
                                  "\r\n--XB\r\nContent-Disposition: form-data; name=\"rid\"\r\n\r\n" + rid +
                                  "\r\n--XB\r\nContent-Disposition: form-data; name=\"file\"; "
                                  "filename=\"price.txt\"\r\n\r\n" +
                                  fileOf("980 yuan") + "\r\n--XB--\r\n";
    Operator("/c/asendfile.php", multipart, "multipart/form-data; boundary=XB");
    ASSERT_TRUE(InChat("!!document.querySelector('#log a.file')"));
    ASSERT_TRUE(Run("document.querySelector('#log a.file').click()"));
    const std::string saved = downloads_ + "/price.txt";
    EXPECT_TRUE(Until([&] { return ReadFile(saved) == fileOf("980 yuan"); })) << ReadFile(saved).size();

    // The visitor sends a file; the operator's line links to it.
    ASSERT_TRUE(Run(
        "var b = new Uint8Array(" + std::to_string(fileSize) +
        ").fill(120); b.set(new TextEncoder().encode('hello from the visitor'));"
        "var t = new DataTransfer(); t.items.add(new File([b], 'photo.txt'));"
        "var f = document.getElementById('file'); f.files = t.files; f.dispatchEvent(new Event('change'))"));
    const auto fileLine = Event(service::kVisitorMsg, [](const TestFrame& f) {
        return f.fields.size() > 3 && f.fields[3].find("photo.txt") != std::string::npos;
    });
    ASSERT_TRUE(fileLine.has_value())
        << "the chat page says: " << ChatText("document.getElementById('notice').textContent");
    std::smatch link;
    ASSERT_TRUE(std::regex_search(fileLine->fields[3], link, std::regex("href='http://[^/]+(/files/[^']+)'")))
        << fileLine->fields[3];
    httplib::Client files("127.0.0.1", service_->Port());
    const auto fetched = files.Get(link[1].str(), httplib::Headers{{"Cookie", "PHPSESSID=" + sid_}});
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(fetched->body == fileOf("hello from the visitor")) << fetched->body.size();

    // The next page of the visit shows the whole conversation again.
    ASSERT_NO_FATAL_FAILURE(OpenChatOn("/"));
    for (const std::string& said :
         std::vector<std::string>{U8(u8"在吗"), U8(u8"价格？"), U8(u8"您好"), std::string("price.txt")})
        EXPECT_TRUE(LogShows(said)) << said;
    // Nothing the visitor typed ran as script in the chat page.
    EXPECT_EQ(browser_->EvalIn(frame_, "document.querySelectorAll('#log img[onerror], #log script').length"),
              Json(0));

    // The chat's transcript on the history pages: the visitor's name and lines as text.
    for (const std::string& target :
         {"/setting/chat_msglist.php?rid=" + rid, "/c/aguestoldchats.php?gid=" + guest}) {
        const std::string page = OperatorPage(target);
        EXPECT_NE(page.find(std::string(kEscapedScript) + "1)"), std::string::npos) << target << ": " << page;
        EXPECT_NE(page.find(std::string(kEscapedImg) + "4)"), std::string::npos) << target << ": " << page;
        EXPECT_FALSE(HoldsVisitorMarkup(page)) << target << ": " << page;
    }
}

TEST_P(WidgetPage, APageWhoseOriginTheSiteDidNotListCannotFrameTheChat) {
    ASSERT_TRUE(service_->AllowOrigins({"http://127.0.0.3:1"})) << service_->Output();
    ASSERT_TRUE(browser_->Navigate(shop_->Origin() + "/"));
    ASSERT_TRUE(Page("!!document.getElementById('morvale-chat-frame')"));
    EXPECT_TRUE(browser_->LogContains("frame-ancestors"));
    EXPECT_EQ(
        browser_->Text("document.getElementById('morvale-chat-button').getAttribute('data-ready') || ''"),
        "");
    // No visitor arrived.
    ASSERT_TRUE(SignIn().has_value()) << service_->Output();
    const auto list = ReadFrames(Operator("/c/avisitorlist.php?")).frames;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].payload.find("<v "), std::string::npos) << list[0].payload;
}

// Pictures the operator sends show in the visitor's log as thumbnails, by what their bytes are: a PNG
// does, a text named ".png" stays a link.
TEST_P(WidgetPage, APictureTheOperatorSendsShowsAsAThumbnail) {
    ASSERT_TRUE(service_->AllowOrigins({shop_->Origin()})) << service_->Output();
    ASSERT_TRUE(SignIn().has_value()) << service_->Output();
    ASSERT_NO_FATAL_FAILURE(OpenChatOn("/"));
    ASSERT_TRUE(
        InChat("!document.getElementById('call').disabled && !document.getElementById('chat').hidden"));
    ASSERT_TRUE(Fill("text", "picture please"));
    ASSERT_TRUE(Run("document.getElementById('call').click()"));
    const auto call = Event(service::kVisitorCall, [](const TestFrame& f) { return f.fields.size() > 5; });
    ASSERT_TRUE(call.has_value());
    const std::string vid = call->fields[2], rid = call->fields[5];
    Operator("/c/aaccept.php?action=accept&rid=" + rid);
    ASSERT_TRUE(InChat("!document.getElementById('send').disabled"));
    // An 8x6 PNG.
    const std::string png(
        "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00\x06\x08"
        "\x02"
        "\x00\x00\x00\x71\x67\x48\xAC\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9C\x63\x50\x68\x38\x80\x15\x31\x0C"
        "\xA4"
        "\x04\x00\x39\xB3\x42\x01\xD3\xF0\x13\xA7\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
        74);
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"fake.png", "not a picture"},
                                      std::pair<std::string, std::string>{"shoe.png", png}}) {
        const std::string multipart =
            "--XB\r\nContent-Disposition: form-data; name=\"vid\"\r\n\r\n" + vid +
            "\r\n--XB\r\nContent-Disposition: form-data; name=\"rid\"\r\n\r\n" + rid +
            "\r\n--XB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n\r\n" +
            bytes + "\r\n--XB--\r\n";
        Operator("/c/asendfile.php", multipart, "multipart/form-data; boundary=XB");
    }
    ASSERT_TRUE(InChat("document.querySelectorAll('#log a.file').length == 2"));
    EXPECT_TRUE(InChat(
        "(function () { var i = document.querySelectorAll('#log a.file')[1].querySelector('img.thumb');"
        " return !!i && i.complete && i.naturalWidth == 8 && i.naturalHeight == 6; })()"))
        << ChatText("document.getElementById('log').innerHTML");
    EXPECT_EQ(browser_->EvalIn(frame_,
                               "document.querySelectorAll('#log a.file')[0].querySelectorAll('img').length"),
              Json(0));
}

INSTANTIATE_TEST_SUITE_P(
    Services, WidgetPage,
    ::testing::Values(Backend{"StandIn", [] { return std::make_unique<StandIn>(); }},
                      Backend{"RealServer", [] { return std::make_unique<RealServer>(); }}),
    [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvale::test
