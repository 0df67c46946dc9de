#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <thread>

#include "service/http_handler.h"
#include "service/service.h"
#include "service/visitor_tokens.h"
#include "service/wire.h"
#include "service_fixture.h"
#include "sim/frame_reader.h"

namespace morvale::service {
namespace {

using ::testing::IsSupersetOf;

std::vector<Account> Accounts() {
    return {{"demo", "admin", "", "Admin", true, false, ""}, {"demo", "op01", "", "Op", false, false, ""}};
}

std::string SidOf(const Reply& login) {
    auto frames = sim::test::ReadFrames(login.body);
    return frames.frames.size() == 1 && frames.frames[0].fields.size() > 1 ? frames.frames[0].fields[1] : "";
}

Reply Subscribe(Service& service, const std::string& sid, const std::string& cursor) {
    std::promise<Reply> replied;
    service.Subscribe("op_" + sid, "", cursor, [&](Reply r) { replied.set_value(std::move(r)); });
    return replied.get_future().get();
}

std::string EtagOf(const Reply& r) {
    for (const auto& [k, v] : r.headers)
        if (k == "Etag") return v;
    return {};
}

struct Fixture {
    std::shared_ptr<test::RecordingStore> store = std::make_shared<test::RecordingStore>();
    std::shared_ptr<test::TestSignIn> signIn = std::make_shared<test::TestSignIn>();
    ServiceOptions Options() {
        ServiceOptions o;
        o.pushHoldMs = 20;  // a subscription with nothing to send answers soon
        return o;
    }
    std::unique_ptr<Service> Start() {
        return std::make_unique<Service>(Accounts(), Options(), ServiceSeams{store, signIn, nullptr});
    }
};

TEST(WriteThrough, EveryRequestWritesItsRowsBeforeItIsAnswered) {
    Fixture f;
    auto service = f.Start();
    f.store->TakeWrites();
    const std::string sid = SidOf(service->Login("demo", "admin", "123456", "", "http://h"));
    ASSERT_FALSE(sid.empty());
    std::string vid, rid;
    const std::string cursor = EtagOf(Subscribe(*service, sid, ""));
    // Each step, and the writes it must have made by the time it returns.
    struct Step {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> writes;
    };
    const std::vector<Step> steps = {
        {"sign-in",
         [&] { service->Login("demo", "op01", "123456", "", "http://h"); },
         {"PutSession", "AddEvent"}},
        {"visitor arrives",
         [&] { vid = *service->VisitorArrive(VisitorInfo{}); },
         {"PutCounters", "PutVisitor", "AddPage", "AddEvent"}},
        {"visitor opens a page",
         [&] { service->VisitorPage(vid, "/p2", "Page 2"); },
         {"AddPage", "AddEvent"}},
        {"visitor asks",
         [&] { rid = *service->VisitorCall(vid, "hello?", "Ann"); },
         {"PutCounters", "PutVisitor", "PutChat", "AddLine", "AddEvent"}},
        {"operator accepts", [&] { service->Accept(sid, rid); }, {"PutChat", "AddEvent"}},
        {"operator writes", [&] { service->SendMsg(sid, vid, rid, "hi"); }, {"AddLine"}},
        {"visitor writes", [&] { service->VisitorSend(vid, "thanks", true); }, {"AddLine", "AddEvent"}},
        {"push confirms",
         [&] {
             const Reply got = Subscribe(*service, sid, cursor);
             Subscribe(*service, sid, EtagOf(got));
         },
         {"ConfirmEvents"}},
        {"status", [&] { service->SetStatus(sid, "busy"); }, {"PutSession"}},
        {"reply library",  // the library alone: origins an admin command set meanwhile stay
         [&] { service->FaqUpload(sid, "<root><c n=\"x\"/></root>"); },
         {"PutSiteFaq", "AddEvent"}},
        {"file",
         [&] { service->SendFile(sid, vid, rid, "C:\\a.txt", "bytes"); },
         {"AddFile", "AddLine"}},  // file ids are random, no counter
        {"visitor's file",
         [&] {
             ASSERT_EQ(service->VisitorUpload(vid, "b.txt", "up", "http://h", 5),
                       VisitorWidget::UploadResult::Sent);
         },
         {"AddFile", "AddLine", "AddEvent"}},
        {"guest name", [&] { service->SetGuest(sid, vid, "Ann"); }, {"PutVisitor", "PutGuestName"}},
        {"allowed origins", [&] { service->SetOrigins("demo", {"https://shop.example"}); }, {"PutSite"}},
        {"block",
         [&] {
             service->Block("demo", {"10.9.9.9", "", "admin", 0});
         },
         {"PutBlock"}},
        {"left message",
         [&] {
             ASSERT_TRUE(service->LeaveMessage("demo", {0, "Bo", "bo@x", "call me", "10.1.1.1", 0, false}));
         },
         {"AddLeftMessage", "AddEvent"}},
        {"left message read",
         [&] { ASSERT_TRUE(service->MarkLeftMessageRead("demo", service->LeftMessages("demo").back().id)); },
         {"MarkLeftMessageRead", "AddEvent"}},
        {"operator closes", [&] { service->CloseChat(sid, vid, rid); }, {"PutChat", "AddEvent"}},
        {"visitor leaves", [&] { service->VisitorLeave(vid); }, {"PutVisitor", "AddEvent"}},
        {"registration",
         [&] { service->RegSite("newshop", "boss", "secret1", "", "10.1.1.1", [](Reply) {}); },
         {"PutSite", "PutOperator"}},
        {"forced sign-out", [&] { service->ForceRelogin("demo", "op01"); }, {"DropSession"}},
    };
    for (const auto& step : steps) {
        step.run();
        EXPECT_THAT(f.store->TakeWrites(), IsSupersetOf(step.writes)) << step.what;
    }
    // What only reads writes nothing.
    service->VisitorList(sid);
    service->Operators("demo");
    service->Session(sid);
    service->SiteChats("demo");
    service->GuestChats("demo", "G1");
    service->LeftMessages("demo");
    service->File("none");
    EXPECT_THAT(f.store->TakeWrites(), ::testing::IsEmpty());
}

// A line kept just before the process died, its answer lost, comes again after the restart under
// its key: kept once, for the request's question, a line and a left message alike.
TEST(WriteThrough, AKeyOutlivesARestart) {
    Fixture f;
    auto before = f.Start();
    const std::string sid = SidOf(before->Login("demo", "admin", "123456", "", "http://h"));
    const std::string vid = *before->VisitorArrive(VisitorInfo{});
    const std::string rid = *before->VisitorCall(vid, "hello?", "Ann", "k1");
    ASSERT_TRUE(before->VisitorSend(vid, "while waiting", true, "k2"));
    ASSERT_TRUE(before->LeaveMessage("demo", {0, "Bo", "bo@x", "call me", "10.1.1.1", 0, false}, vid, "k3"));
    before.reset();

    auto after = f.Start();
    EXPECT_EQ(*after->VisitorCall(vid, "hello?", "Ann", "k1"), rid);
    EXPECT_TRUE(after->VisitorSend(vid, "while waiting", true, "k2"));
    EXPECT_EQ(after->LeaveMessage("demo", {0, "Bo", "bo@x", "call me", "10.1.1.1", 0, false}, vid, "k3"), 0);
    const Json state = after->Snapshot();
    ASSERT_EQ(state.at("chats").size(), 1u);
    EXPECT_EQ(NumberOf(state.at("chats")[0], "messages"), 2);  // the question and the line, once each
    EXPECT_EQ(after->LeftMessages("demo").size(), 1u);
    // The operator who accepts gets the line written while waiting.
    const auto frames = sim::test::ReadFrames(after->Accept(sid, rid).body).frames;
    std::vector<std::string> lines;
    for (const auto& frame : frames)
        if (frame.type == kVisitorMsg) lines.push_back(frame.fields.at(3));
    EXPECT_EQ(lines, std::vector<std::string>{"while waiting"});
}

TEST(WriteThrough, ARestartResumesTheChatAndRedeliversUnconfirmedEvents) {
    Fixture f;
    auto before = f.Start();
    const std::string sid = SidOf(before->Login("demo", "admin", "123456", "", "http://h"));
    const std::string cursor = EtagOf(Subscribe(*before, sid, ""));
    const std::string vid = *before->VisitorArrive(VisitorInfo{});
    const std::string rid = *before->VisitorCall(vid, "hello?", "Ann");
    before->Accept(sid, rid);
    before->SendMsg(sid, vid, rid, "hi");
    ASSERT_TRUE(before->VisitorSend(vid, "where is my parcel", true));
    // Handed to a subscription whose reply never arrives: the cursor stays where it was.
    const Reply lost = Subscribe(*before, sid, cursor);
    const auto lostFrames = sim::test::ReadFrames(lost.body).frames;
    ASSERT_FALSE(lostFrames.empty());
    before.reset();  // the process dies: nothing more is written

    auto after = f.Start();
    // The operator's sign-in goes on: the same events come again, with the same numbers.
    const Reply again = Subscribe(*after, sid, cursor);
    EXPECT_EQ(again.body, lost.body);
    const std::string last = EtagOf(again);
    // The chat runs on, with its transcript, for both sides.
    ASSERT_TRUE(after->VisitorSend(vid, "still there?", true));
    const Reply next = Subscribe(*after, sid, last);
    auto frames = sim::test::ReadFrames(next.body).frames;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kVisitorMsg);
    EXPECT_GT(frames[0].seq, std::stol(last));  // numbers go on above the client's cursor
    EXPECT_EQ(after->SendMsg(sid, vid, rid, "yes").body.find(Frame(kOpMustRelogin, 0, "")),
              std::string::npos);
    const Json state = after->Snapshot();
    ASSERT_EQ(state.at("chats").size(), 1u);
    EXPECT_EQ(TextOf(state.at("chats")[0], "state"), "active");
    EXPECT_EQ(NumberOf(state.at("chats")[0], "messages"), 5);  // question, hi, parcel, still there, yes
    // New ids never repeat the old ones.
    EXPECT_NE(*after->VisitorArrive(VisitorInfo{}), vid);
}

// An operator's message with a key is kept once: a retry of the same key, also after a restart,
// is answered as kept without a second line or delivery; a message to a chat that ended is refused
// with the reason. The sign-in reply names the largest file the service takes.
TEST(WriteThrough, AKeyedMessageIsKeptOnceAlsoAcrossARestart) {
    Fixture f;
    auto before = f.Start();
    const Reply login = before->Login("demo", "admin", "123456", "", "http://h");
    const auto loginFrames = sim::test::ReadFrames(login.body).frames;
    ASSERT_EQ(loginFrames.size(), 1u);
    ASSERT_EQ(loginFrames[0].fields.size(), 12u);
    EXPECT_EQ(loginFrames[0].fields[11], std::to_string(ServiceOptions{}.maxFileBytes));
    const std::string sid = SidOf(login);
    const std::string vid = *before->VisitorArrive(VisitorInfo{});
    const std::string rid = *before->VisitorCall(vid, "hello?", "Ann");
    before->Accept(sid, rid);
    const std::string kept = Frame(kMsgReceipt, 0, JoinFields({"k1", "1", ""}));
    const auto messages = [&](Service& service) {
        return NumberOf(service.Snapshot().at("chats")[0], "messages");
    };
    EXPECT_NE(before->SendMsg(sid, vid, rid, "hi", "k1").body.find(kept), std::string::npos);
    EXPECT_NE(before->SendMsg(sid, vid, rid, "hi", "k1").body.find(kept), std::string::npos);
    EXPECT_EQ(messages(*before), 2);  // the question and one "hi"
    before.reset();

    auto after = f.Start();
    EXPECT_NE(after->SendMsg(sid, vid, rid, "hi", "k1").body.find(kept), std::string::npos);
    EXPECT_EQ(messages(*after), 2);
    const Json inbox = after->VisitorInbox(vid, 0, 0).value_or(Json());
    EXPECT_EQ(DumpJson(inbox).find("\"hi\""), DumpJson(inbox).rfind("\"hi\"")) << DumpJson(inbox);

    ASSERT_TRUE(after->VisitorCancel(vid));
    EXPECT_NE(after->SendMsg(sid, vid, rid, "late", "k2")
                  .body.find(Frame(kMsgReceipt, 0, JoinFields({"k2", "0", "对话已结束"}))),
              std::string::npos);
    EXPECT_EQ(messages(*after), 2);
}

// What the widget and the operator pages keep comes back after a restart: origins, blocks, left
// messages with their read flags (and so the count the workbench shows), the visitor's token, a
// returning guest's name, files both ways; and no id is handed out twice.
TEST(WriteThrough, ARestartKeepsTheWidgetsStateAndFiles) {
    Fixture f;
    auto before = f.Start();
    const std::string sid = SidOf(before->Login("demo", "admin", "123456", "", "http://h"));
    const VisitorSecret secret = NewVisitorSecret();
    VisitorInfo info;
    info.tokenHash = secret.secretHash;
    info.guestId = "G77";
    info.guestName = "Ann";
    const std::string vid = *before->VisitorArrive(info);
    const std::string ended = *before->VisitorCall(vid, "first question", "");
    before->Accept(sid, ended);
    before->SendMsg(sid, vid, ended, "first answer");
    before->CloseChat(sid, vid, ended);
    const std::string rid = *before->VisitorCall(vid, "second question", "");
    before->Accept(sid, rid);
    ASSERT_EQ(before->VisitorUpload(vid, "photo.jpg", "visitor bytes", "http://h", 5),
              VisitorWidget::UploadResult::Sent);
    before->SendFile(sid, vid, rid, "C:\\docs\\manual.pdf", "operator bytes");
    ASSERT_TRUE(before->SetOrigins("demo", {"https://shop.example"}));
    before->Block("demo", {"10.6.6.6", "", "admin", 0});
    before->Block("demo", {"", "G13", "admin", 0});
    ASSERT_TRUE(before->LeaveMessage("demo", {0, "Bo", "bo@x", "call me", "10.1.1.1", 0, false}));
    ASSERT_TRUE(before->LeaveMessage("demo", {0, "Cy", "cy@x", "and me", "10.1.1.2", 0, false}));
    ASSERT_TRUE(before->MarkLeftMessageRead("demo", before->LeftMessages("demo").front().id));
    ASSERT_EQ(before->LeaveMsgCount("demo"), 1);
    // The file links of the running chat's lines.
    std::vector<std::string> ids;
    const auto chats = before->SiteChats("demo");
    ASSERT_FALSE(chats.empty());
    for (const std::string& line : chats.back().transcript)
        if (auto at = line.find("/files/"); at != std::string::npos) ids.push_back(line.substr(at + 7, 32));
    ASSERT_EQ(ids.size(), 2u);
    before.reset();

    auto after = f.Start();
    EXPECT_EQ(after->Origins("demo"), std::vector<std::string>{"https://shop.example"});
    EXPECT_TRUE(after->IsBlocked("demo", "10.6.6.6", "G1"));
    EXPECT_TRUE(after->IsBlocked("demo", "10.0.0.1", "G13"));
    EXPECT_FALSE(after->IsBlocked("demo", "10.0.0.1", "G1"));
    EXPECT_EQ(after->LeaveMsgCount("demo"), 1);  // the unread one
    const auto messages = after->LeftMessages("demo");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].read);
    EXPECT_FALSE(messages[1].read);
    EXPECT_EQ(messages[1].text, "and me");
    // The visitor's token still proves it; another does not.
    ASSERT_TRUE(after->VisitorByToken(vid, secret.secret));
    EXPECT_FALSE(after->VisitorByToken(vid, NewVisitorSecret().secret));
    // Both files download by their links.
    auto visitorFile = after->VisitorFile(vid, ids[0]);
    ASSERT_TRUE(visitorFile);
    EXPECT_EQ(visitorFile->bytes, "visitor bytes");
    ASSERT_TRUE(after->File(ids[1]));
    EXPECT_EQ(after->File(ids[1])->bytes, "operator bytes");
    EXPECT_EQ(after->File(ids[1])->name, "manual.pdf");
    EXPECT_FALSE(after->VisitorFile("V1", ids[0]));  // only its own visitor's
    // A returning guest is known by the name it gave.
    VisitorInfo back;
    back.guestId = "G77";
    const std::string again = *after->VisitorArrive(back);
    EXPECT_EQ(TextOf(after->Snapshot().at("visitors").back(), "guest_name"), "Ann");
    // New ids never repeat old ones, though the ended chat is not loaded.
    const std::string fresh = *after->VisitorCall(again, "third", "");
    EXPECT_NE(fresh, ended);
    EXPECT_NE(fresh, rid);
    EXPECT_NE(again, vid);
}

// The history pages read the store: a chat that ended before a restart is still listed with its
// lines, for the site and for its returning guest, beside the one still running.
TEST(WriteThrough, HistoryPagesShowChatsEndedBeforeARestart) {
    Fixture f;
    auto before = f.Start();
    const std::string sid = SidOf(before->Login("demo", "admin", "123456", "", "http://h"));
    VisitorInfo info;
    info.guestId = "G77";
    const std::string vid = *before->VisitorArrive(info);
    const std::string ended = *before->VisitorCall(vid, "first question", "");
    before->Accept(sid, ended);
    before->SendMsg(sid, vid, ended, "first answer");
    before->CloseChat(sid, vid, ended);
    const std::string running = *before->VisitorCall(vid, "second question", "");
    before->Accept(sid, running);
    const auto historyBefore = before->SiteChats("demo");
    before.reset();

    auto after = f.Start();
    const auto history = after->SiteChats("demo");
    ASSERT_EQ(history.size(), 2u);
    ASSERT_EQ(historyBefore.size(), 2u);
    for (std::size_t i = 0; i < history.size(); ++i) {  // the same page as before the restart
        EXPECT_EQ(history[i].rid, historyBefore[i].rid);
        EXPECT_EQ(history[i].opname, historyBefore[i].opname);
        EXPECT_EQ(history[i].transcript, historyBefore[i].transcript);
    }
    EXPECT_EQ(history[0].rid, ended);  // oldest first
    EXPECT_EQ(history[0].transcript.size(), 2u);
    EXPECT_EQ(after->GuestChats("demo", "G77").size(), 2u);
    EXPECT_TRUE(after->GuestChats("demo", "").empty());
    EXPECT_TRUE(after->SiteChats("other").empty());
}

// A file the store refuses (past its caps) is not announced to the visitor, and the operator's
// upload fails instead of seeming to go through.
TEST(WriteThrough, AFileTheStoreRefusesIsNotSentAndTheUploadFails) {
    struct FullStore : test::RecordingStore {
        StoreOutcome AddFile(FileRow&, std::string_view) override {
            return {false, "the site's files are full"};
        }
    };
    Fixture f;
    auto full = std::make_shared<FullStore>();
    Service service(Accounts(), f.Options(), ServiceSeams{full, f.signIn, nullptr});
    const std::string sid = SidOf(service.Login("demo", "admin", "123456", "", "http://h"));
    const std::string vid = *service.VisitorArrive(VisitorInfo{});
    const std::string rid = *service.VisitorCall(vid, "hello?", "Ann");
    service.Accept(sid, rid);
    const long lines = NumberOf(service.Snapshot().at("chats")[0], "messages");
    const Reply sent = service.SendFile(sid, vid, rid, "a.txt", "bytes");
    EXPECT_EQ(sent.status, 413);
    EXPECT_NE(sent.body.find("full"), std::string::npos);
    EXPECT_EQ(service.VisitorUpload(vid, "b.txt", "up", "http://h", 5), VisitorWidget::UploadResult::Refused);
    EXPECT_EQ(NumberOf(service.Snapshot().at("chats")[0], "messages"), lines);
    const auto inbox = service.VisitorInbox(vid, 0, 0);
    ASSERT_TRUE(inbox);
    for (const auto& e : inbox->at("events")) EXPECT_NE(TextOf(e, "type"), "file");
}

// What an administrator writes into the store beside the running service (sites, origins, operators)
// is taken in when the store reports it; the service's own reply library stays as it wrote it.
TEST(WriteThrough, AdminChangesInTheStoreReachTheRunningService) {
    Fixture f;
    auto service = f.Start();
    std::int64_t mark = 0;
    ASSERT_TRUE(f.store->SitesIfChanged(mark));
    EXPECT_FALSE(f.store->SitesIfChanged(mark));  // nothing written since

    const std::string sid = SidOf(service->Login("demo", "admin", "123456", "", "http://h"));
    ASSERT_FALSE(service->FaqUpload(sid, "<root>ours</root>").body.empty());
    f.store->PutSite({"demo", "<root>stale</root>", {"https://demo.example"}, 1});
    f.store->PutSite({"shop", "<root>shop</root>", {"https://shop.example"}, 2});
    f.store->PutOperator({"shop", "2101", "anna", "Anna", "hash", true, false});
    f.store->PutOperator({"shop", "2102", "gone", "Gone", "hash", false, true});
    auto rows = f.store->SitesIfChanged(mark);
    ASSERT_TRUE(rows);
    service->TakeAdminChanges(*rows);
    EXPECT_FALSE(f.store->SitesIfChanged(mark));

    EXPECT_EQ(service->Origins("demo"), std::vector<std::string>{"https://demo.example"});
    EXPECT_EQ(service->FaqDocument("demo"), std::optional<std::string>("<root>ours</root>"));
    EXPECT_TRUE(service->SiteExists("shop"));
    EXPECT_EQ(service->Origins("shop"), std::vector<std::string>{"https://shop.example"});
    EXPECT_EQ(service->FaqDocument("shop"), std::optional<std::string>("<root>shop</root>"));
    std::vector<std::string> logins;
    for (const auto& op : service->Operators("shop")) logins.push_back(op.login);
    EXPECT_EQ(logins, std::vector<std::string>{"anna"});  // a disabled operator is not added
}

TEST(SignInSeams, TheCheckerDecidesAndMayThrottleAndIdsComeFromTheSource) {
    struct CountingIds : SessionIdSource {
        int n = 0;
        std::string NewId() override { return n++ == 0 ? std::string() : "id" + std::to_string(n); }
    };
    Fixture f;
    auto ids = std::make_shared<CountingIds>();
    Service service(Accounts(), f.Options(), ServiceSeams{f.store, f.signIn, ids});
    EXPECT_EQ(SidOf(service.Login("demo", "admin", "123456", "", "http://h", "10.1.2.3")),
              "id2");  // empty id skipped
    EXPECT_EQ(f.signIn->peers.back(), "10.1.2.3");
    auto refused = sim::test::ReadFrames(service.Login("demo", "admin", "wrong", "", "http://h").body).frames;
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].fields.at(0), "0");
    f.signIn->throttle = true;
    auto throttled =
        sim::test::ReadFrames(service.Login("demo", "admin", "123456", "", "http://h").body).frames;
    ASSERT_EQ(throttled.size(), 1u);
    EXPECT_EQ(throttled[0].fields.at(0), "0");
    EXPECT_NE(throttled[0].fields.at(1), refused[0].fields.at(1));  // says why
    // No checker given: nobody signs in.
    Service closed(Accounts(), f.Options());
    EXPECT_EQ(sim::test::ReadFrames(closed.Login("demo", "admin", "", "", "http://h").body)
                  .frames.at(0)
                  .fields.at(0),
              "0");
}

TEST(SignInSeams, ASlowCheckLeavesTheRequestThreadFreeAndAnswersLater) {
    // A checker that hashes on its own thread: the sign-in's Handle returns before the answer.
    struct Deferred : SignInChecker {
        SignInCheck Check(const std::string&, const std::string&, const std::string&,
                          const std::string&) override {
            return {SignInCheck::Accepted};
        }
        void CheckAsync(const std::string&, const std::string&, const std::string&, const std::string&,
                        std::function<void(SignInCheck)> done) override {
            pending = std::move(done);
        }
        std::function<void(SignInCheck)> pending;
    };
    auto checker = std::make_shared<Deferred>();
    Service service(Accounts(), ServiceOptions{}, ServiceSeams{nullptr, checker, nullptr});
    ServiceHandler handler(service, HandlerOptions{"http://h", {}});
    HttpRequest request;
    request.method = "GET";
    request.path = "/live/c/alogin.php";
    request.query = "site=demo&user=admin&pass=x";
    std::promise<HttpReply> replied;
    handler.Handle(request, [&](HttpReply r) { replied.set_value(std::move(r)); });
    auto reply = replied.get_future();
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_TRUE(checker->pending);
    std::thread hasher([&] { checker->pending({SignInCheck::Accepted}); });
    hasher.join();
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto frames = sim::test::ReadFrames(reply.get().body).frames;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].fields.at(0), "1");
}

TEST(SignInSeams, RandomSessionIdsAreLongAndDiffer) {
    RandomSessionIds ids;
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = ids.NewId();
        ASSERT_EQ(id.size(), 26u);
        ASSERT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace morvale::service
