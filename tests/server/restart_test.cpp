// The service on a real store (SQLite, and PostgreSQL), stopped as a crash stops it (the process
// ends with no shutdown step) and started again on the same folder or database: the chat runs on with every line, the
// operator's unconfirmed events come again, the files download, the left message, the block and the
// visitor's token hold.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>

#include "core/temp_dir.h"
#include "server/open_store.h"
#include "server/pg_connection.h"
#include "support/private_postgres.h"
#include "service/http_handler.h"
#include "service/service.h"
#include "server/service_node.h"
#include "service/service_fixture.h"
#include "service/wire.h"
#include "sim/frame_reader.h"

namespace morvale::server {
namespace {

using service::HttpReply;
using service::Json;
using namespace test_support;

// What the first run hands to the second: key=value lines (values without line breaks, or hex).
using Notes = std::map<std::string, std::string>;

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The first run, in a child process that ends with _exit: no destructor, no close of the store.
// Returns 0 when every step went as it should; says which did not otherwise.
int FirstRun(const std::string& data, const std::string& notesFile) {
    Notes notes;
    const auto need = [](bool ok, const char* what) {
        if (!ok) {
            std::cerr << "first run: " << what << "\n";
            _exit(3);
        }
    };
    Node node(data);
    const HttpReply login = node.Ask("GET", "/live/c/alogin.php?site=demo&user=admin&pass=123456", {});
    std::string sid;
    for (const auto& [k, v] : login.headers)
        if (k == "Set-Cookie" && v.rfind("PHPSESSID=", 0) == 0) sid = v.substr(10, v.find(';') - 10);
    need(!sid.empty(), "sign-in");
    std::string cursor = node.Push(sid, "").second;

    const std::string token =
        TokenOf(node.Api("arrive", Json{{"site", "demo"}, {"url", "https://shop.test/a"}}));
    need(!token.empty(), "arrive");
    const std::string vid = token.substr(0, token.find('.'));
    need(node.Api("call", Json{{"question", "where is my parcel"}, {"name", "Ann"}}, token).status == 200,
         "call");
    std::string rid;
    const Json running = node.svc->Snapshot();
    for (const auto& c : running.at("chats"))
        if (service::TextOf(c, "vid") == vid) rid = service::TextOf(c, "rid");
    need(!rid.empty(), "chat");
    node.Ask("GET", "/live/c/aaccept.php?action=accept&rid=" + rid, {{"Cookie", "PHPSESSID=" + sid}});
    node.svc->SendMsg(sid, vid, rid, "let me look");
    need(node.Api("send", Json{{"text", "order 42"}}, token).status == 200, "visitor line");
    const HttpReply up =
        node.Ask("POST", "/w/api/upload",
                 {{"Origin", kOwn}, {"X-Visitor-Token", token}, {"X-File-Name", "receipt.png"}},
                 std::string("PNG\0bytes", 9));
    need(up.status == 200, "upload");
    node.svc->Block("demo", {"10.6.6.6", "", "admin", 0});
    need(node.Api("arrive", Json{{"site", "demo"}}, {}, "10.6.6.6").status == 403, "block");
    need(node.svc->LeaveMessage("demo", {0, "Bo", "bo@x", "call me back", "10.1.1.1", 0, false}).has_value(),
         "left message");
    // Events handed to a push reply that never reaches the workbench: the cursor stays.
    const auto lost = node.Push(sid, cursor);
    need(!lost.first.empty(), "events");

    notes["sid"] = sid;
    notes["cursor"] = cursor;
    notes["lost"] = Hex(lost.first);
    notes["token"] = token;
    notes["rid"] = rid;
    notes["lines"] = std::to_string(node.svc->Snapshot().at("chats")[0].at("messages").get<long>());
    // Where the visitor's page is in its inbox.
    const Json seen = service::ParseJson(node.Api("inbox", Json{{"since", 0}}, token).body).value_or(Json());
    need(seen.contains("events") && !seen.at("events").empty(), "inbox");
    notes["inbox_n"] = std::to_string(seen.at("events").back().at("n").get<long>());
    std::ofstream out(notesFile);
    for (const auto& [k, v] : notes) out << k << "=" << v << "\n";
    out.close();
    return out ? 0 : 4;
}

Notes ReadNotes(const std::string& file) {
    Notes notes;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) notes[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return notes;
}

class ServiceRestartTest : public testing::TestWithParam<const char*> {};

TEST_P(ServiceRestartTest, AfterACrashEveryChatEventFileMessageBlockAndTokenIsBack) {
    test::TempDir dir;
    const std::string data =
        std::string(GetParam()) == "Postgres" ? test::PrivatePostgres::Get().NewDatabase() : dir / "data";
    OpenStore(Where(data), true)->PutSite({"demo", service::kDefaultFaq, {}, 1});
    const std::string notesFile = dir / "notes";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(FirstRun(data, notesFile));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "first run failed: " << status;
    const Notes notes = ReadNotes(notesFile);
    const std::string sid = notes.at("sid"), token = notes.at("token"), rid = notes.at("rid");
    const std::string vid = token.substr(0, token.find('.'));

    auto node = std::make_unique<Node>(data);
    // The operator's sign-in goes on, and the events it never confirmed come again, the same.
    const auto again = node->Push(sid, notes.at("cursor"));
    EXPECT_EQ(again.first, Unhex(notes.at("lost")));
    // The chat runs with all its lines, for the operator and for the visitor.
    const Json state = node->svc->Snapshot();
    ASSERT_EQ(state.at("chats").size(), 1u);
    EXPECT_EQ(service::TextOf(state.at("chats")[0], "rid"), rid);
    EXPECT_EQ(service::TextOf(state.at("chats")[0], "state"), "active");
    EXPECT_EQ(std::to_string(state.at("chats")[0].at("messages").get<long>()), notes.at("lines"));
    EXPECT_EQ(notes.at("lines"), "4");  // question, answer, visitor line, file
    const auto history = node->svc->SiteChats("demo");
    ASSERT_EQ(history.size(), 1u);
    std::string all;
    for (const auto& line : history[0].transcript) all += line;
    EXPECT_NE(all.find("where is my parcel"), std::string::npos);
    EXPECT_NE(all.find("let me look"), std::string::npos);
    EXPECT_NE(all.find("order 42"), std::string::npos);
    // The visitor's token still works: its inbox answers, and what it sends reaches the operator.
    const HttpReply inbox = node->Api("inbox", Json{{"since", 0}}, token);
    ASSERT_EQ(inbox.status, 200) << inbox.body;
    EXPECT_EQ(service::TextOf(service::ParseJson(inbox.body).value(), "rid"), rid);
    // The page's conversation is all there, and what comes next is numbered after what it has seen.
    EXPECT_NE(inbox.body.find("let me look"), std::string::npos) << inbox.body;
    node->svc->SendMsg(sid, vid, rid, "back again");
    const HttpReply later = node->Api("inbox", Json{{"since", std::stol(notes.at("inbox_n"))}}, token);
    EXPECT_NE(later.body.find("back again"), std::string::npos) << later.body;
    EXPECT_EQ(later.body.find("let me look"), std::string::npos) << later.body;
    EXPECT_EQ(node->Api("send", Json{{"text", "still there?"}}, token).status, 200);
    const auto next = node->Push(sid, again.second);
    EXPECT_NE(next.first.find("still there?"), std::string::npos);
    std::string forged = token;
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(node->Api("inbox", Json{{"since", 0}}, forged).status, 403);
    // The uploaded file downloads by its link with the operator's sign-in, and only with it.
    std::smatch link;
    ASSERT_TRUE(std::regex_search(all, link, std::regex("/files/[0-9a-f]{32}/[^']+"))) << all;
    const HttpReply file = node->Ask("GET", link[0].str(), {{"Cookie", "PHPSESSID=" + sid}});
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(node->Ask("GET", link[0].str(), {}).status, 403);
    EXPECT_EQ(file.body, std::string("PNG\0bytes", 9));
    // The block and the left message hold; the count the workbench shows comes from the store.
    EXPECT_EQ(node->Api("arrive", Json{{"site", "demo"}}, {}, "10.6.6.6").status, 403);
    EXPECT_EQ(node->svc->LeaveMsgCount("demo"), 1);
    ASSERT_EQ(node->svc->LeftMessages("demo").size(), 1u);
    EXPECT_EQ(node->svc->LeftMessages("demo")[0].text, "call me back");
    // New ids never repeat old ones.
    const std::string other = TokenOf(node->Api("arrive", Json{{"site", "demo"}}, {}, "10.0.0.8"));
    ASSERT_FALSE(other.empty());
    EXPECT_NE(other.substr(0, other.find('.')), vid);
    ASSERT_EQ(node->Api("call", Json{{"question", "me too"}}, other).status, 200);
    const Json now = node->svc->Snapshot();
    for (const auto& c : now.at("chats"))
        if (service::TextOf(c, "vid") != vid) {
            EXPECT_NE(service::TextOf(c, "rid"), rid);
        }

    // Once the workbench has confirmed every event, a restart still numbers the next ones above its
    // cursor: an event numbered below would count as seen and be dropped.
    const std::string cursor = node->Push(sid, node->Push(sid, next.second).second).second;
    ASSERT_FALSE(cursor.empty());
    node.reset();  // this one closes as a stop would; the last step does not depend on how
    node = std::make_unique<Node>(data);
    EXPECT_EQ(node->Api("send", Json{{"text", "after all that"}}, token).status, 200);
    const auto late = node->Push(sid, cursor);
    EXPECT_NE(late.first.find("after all that"), std::string::npos) << late.first;
    EXPECT_GT(std::stoll(late.second), std::stoll(cursor));
}

INSTANTIATE_TEST_SUITE_P(Stores, ServiceRestartTest, testing::Values("Sqlite", "Postgres"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace morvale::server
