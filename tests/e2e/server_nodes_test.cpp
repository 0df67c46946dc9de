// Two morvale-server nodes on one PostgreSQL database behind a load balancer (haproxy), as a site
// that outgrew one machine runs them. The operator (morvale-cli) and two visitors (the widget's API)
// reach the site only through the balancer, which sends each request to either node; numbered lines
// go both ways and every one must reach its reader exactly once: across the nodes, and while first
// one node and then the other is killed with SIGKILL mid-chat (holding pushes and polls) and started
// again.

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/temp_dir.h"
#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/private_haproxy.h"
#include "support/private_postgres.h"
#include "support/server_process.h"
#include "support/until.h"

namespace morvale::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kPass = "op01-pass-9";
constexpr int kVisitors = 4;
// Each chat's lines go a little apart in each direction: a visitor's page may make two requests a
// second (twenty at once), and each line costs it one or two (its send, the polls it wakes).
constexpr auto kLineGap = 1500ms;

// A line's mark in its text: "[v1-7]" is visitor 1's 7th line, "[o1-7]" the operator's 7th line to
// visitor 1 (the brackets keep "[v1-1]" from counting inside "[v1-10]").
std::string Mark(char side, int visitor, int n) {
    return "[" + std::string(1, side) + std::to_string(visitor) + "-" + std::to_string(n) + "]";
}

// How often each mark occurs in the texts.
std::map<std::string, int> CountMarks(const std::vector<std::string>& texts) {
    static const std::regex mark(R"(\[[vo][0-9]+-[0-9]+\])");
    std::map<std::string, int> counts;
    for (const std::string& text : texts)
        for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator();
             ++it)
            ++counts[it->str()];
    return counts;
}

// The last lines of a text.
std::string Tail(const std::string& text, std::size_t lines) {
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= lines; ++n) {
        if (at == 0) return text;
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) return text;
    }
    return text.substr(at + 1);
}

// An inbox's events in short: " n:type" and the line's mark if it has one.
std::string InboxSummary(const std::string& inbox) {
    const json reply = json::parse(inbox, nullptr, false);
    if (!reply.is_object() || !reply["events"].is_array())
        return " (no answer: " + inbox.substr(0, 200) + ")";
    std::string out;
    for (const json& e : reply["events"]) {
        out += " " + std::to_string(e.value("n", 0L)) + ":" + e.value("type", "");
        for (const auto& [mark, count] : CountMarks({e.value("html", "")})) out += mark;
    }
    return out;
}

// The site: a private PostgreSQL database made with the admin commands, two nodes on it on loopback
// ports, and the balancer in front, whose address is the site's public one.
class TwoNodeSite {
  public:
    TwoNodeSite()
        : store_(ServerStoreArgs::Postgres(PrivatePostgres::Get().NewDatabase())), port_(FreeLoopbackPort()) {
        if (!InitServerData(store_, "demo", {{"op01", kPass}})) return;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            nodes_[i] = std::make_unique<ServerProcess>(store_, NodeArgs());
            ports_[i] = nodes_[i]->port;
            if (ports_[i] <= 0) return;
        }
        balancer_ = std::make_unique<PrivateHaproxy>(std::vector<int>(ports_.begin(), ports_.end()), port_);
        ok_ = Until([this] { return balancer_->NodeUp(0) && balancer_->NodeUp(1); }, 10s);
    }

    bool Ok() const { return ok_; }
    // The balancer's port: where browsers and the workbench reach the site.
    int Port() const { return port_; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/morvale"; }
    PrivateHaproxy& Balancer() { return *balancer_; }
    const ServerStoreArgs& Store() const { return store_; }

    // SIGKILL, as when the machine dies; what the node said is kept for the report.
    void Kill(std::size_t node) {
        nodes_[node]->Signal(SIGKILL);
        nodes_[node]->Wait();
        said_ += "--- node n" + std::to_string(node) + ", killed:\n" + Tail(nodes_[node]->ErrText(), 30);
        nodes_[node].reset();
    }
    // Started again on its port; true once the balancer sends it requests again.
    bool Restart(std::size_t node) {
        nodes_[node] = std::make_unique<ServerProcess>(store_, NodeArgs(), ports_[node]);
        return nodes_[node]->port == ports_[node] && Until([&] { return balancer_->NodeUp(node); }, 10s);
    }

    // What the nodes and the balancer said.
    std::string Said() {
        std::string out = said_;
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i]) out += "--- node n" + std::to_string(i) + ":\n" + Tail(nodes_[i]->ErrText(), 30);
        if (balancer_) out += "--- haproxy:\n" + Tail(balancer_->Log(), 80);
        return out;
    }

  private:
    std::vector<std::string> NodeArgs() const {
        return {"--node", "--public-url", "http://127.0.0.1:" + std::to_string(port_), "--trusted-proxy", "127.0.0.1"};
    }

    ServerStoreArgs store_;
    int port_;
    std::array<int, 2> ports_{};
    std::array<std::unique_ptr<ServerProcess>, 2> nodes_;
    std::unique_ptr<PrivateHaproxy> balancer_;
    std::string said_;
    bool ok_ = false;
};

// A visitor of the widget whose page keeps a poll of its inbox held, as the chat page does, and keeps
// every event that reaches it.
class PollingVisitor {
  public:
    PollingVisitor(int port, int number)
        : page(port, R"({"site":"demo","url":"http://127.0.0.2:8081/p)" + std::to_string(number) +
                         R"(","title":"Page )" + std::to_string(number) + R"("})"),
          poller_("127.0.0.1", port) {}
    ~PollingVisitor() { StopPolling(); }

    void StartPolling() {
        thread_ = std::thread([this] { Poll(); });
    }
    void StopPolling() {
        if (!thread_.joinable()) return;
        std::unique_lock lock(mutex_);
        stop_ = true;
        changed_.notify_all();
        // A held poll ends when its socket is shut; one that starts just after is shut the next round.
        while (!stopped_) {
            poller_.stop();
            changed_.wait_for(lock, 50ms);
        }
        lock.unlock();
        thread_.join();
    }

    // The texts of the operator's lines that reached the page so far, in order.
    std::vector<std::string> OperatorLines() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const json& e : events_)
            if (e.value("type", "") == "msg") out.push_back(e.value("html", ""));
        return out;
    }
    // How its polls went: failed ones, and the last event it read.
    std::string PollReport() {
        std::lock_guard lock(mutex_);
        return std::to_string(failedPolls_) + " failed polls, read up to event " +
               std::to_string(events_.empty() ? 0L : events_.back().value("n", 0L));
    }

    WidgetVisitor page;

  private:
    void Poll() {
        long since = 0;
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            const auto [status, body] =
                page.Call("inbox", R"({"since":)" + std::to_string(since) + R"(,"wait_ms":20000})", &poller_);
            const json reply = json::parse(body, nullptr, false);
            lock.lock();
            if (status != 200 || !reply.is_object() || !reply.contains("events")) {
                // A node died under the poll (the balancer answers 502), or the page polled too often:
                // it polls again a little later.
                ++failedPolls_;
                changed_.wait_for(lock, status == 429 ? 1000ms : 200ms, [this] { return stop_; });
                continue;
            }
            for (const json& e : reply["events"]) {
                events_.push_back(e);
                since = std::max(since, e.value("n", 0L));
            }
        }
        stopped_ = true;
        changed_.notify_all();
    }

    httplib::Client poller_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool stopped_ = false;
    int failedPolls_ = 0;
    std::vector<json> events_;
};

// The operator, signed in with morvale-cli through the balancer, in a chat with each visitor. Both
// sides send numbered lines, a few at a time on their way per chat and direction, and the test counts
// what reaches the other side.
class Conversation {
  public:
    explicit Conversation(TwoNodeSite& site)
        : site_(site), cli_(OperatorCli(site.BaseUrl(), kPass, home_.path())) {
        for (int i = 1; i <= kVisitors; ++i)
            visitors_.push_back(std::make_unique<PollingVisitor>(site.Port(), i));
    }

    // Signs in; each visitor arrives and calls, the operator accepts; the visitors' polls start.
    void Open() {
        ASSERT_NE(cli_.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"}), "") << Report();
        ASSERT_NE(cli_.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "") << Report();
        for (int i = 1; i <= kVisitors; ++i) {
            WidgetVisitor& page = Visitor(i).page;
            ASSERT_TRUE(page.Arrive()) << Report();
            ASSERT_NE(cli_.WaitFor({"\"cb\":\"CbcVisitorAdd\"", "\"vid\":\"" + page.vid + "\""}), "")
                << Report();
            ASSERT_NE(page.Post("call", R"({"question":"question )" + std::to_string(i) + R"("})"), "")
                << Report();
            ASSERT_NE(cli_.WaitFor({"\"cb\":\"CbcVisitorCall\"", "question " + std::to_string(i)}), "")
                << Report();
            cli_.Send("accept " + page.vid);
            ASSERT_NE(
                cli_.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"vid\":\"" + page.vid + "\"", "\"state\":5"}),
                "")
                << Report();
            ASSERT_TRUE(Until([&] { return page.ChatStarted(); })) << Report();
            Visitor(i).StartPolling();
        }
    }

    // Sends the next line of each chat and direction whose last one went long enough ago, while
    // fewer than `window` of its lines are on their way.
    void TopUp(int window = 2) {
        Collect();
        const auto now = std::chrono::steady_clock::now();
        for (int i = 1; i <= kVisitors; ++i) {
            for (const char side : {'v', 'o'}) {
                auto& next = nextLine_[{side, i}];
                if (now < next || static_cast<int>(OnTheirWay(side, i)) >= window) continue;
                next = now + kLineGap;
                const std::string mark = Mark(side, i, sent_[{side, i}] + 1);
                if (side == 'o') {
                    cli_.Send("send " + Visitor(i).page.vid + " line " + mark);
                    expected_.insert(mark);
                    ++sent_[{side, i}];
                    continue;
                }
                const int status = Visitor(i).page.Call("send", json{{"text", "line " + mark}}.dump()).first;
                lastRefusal_ = status == 200 ? lastRefusal_ : std::to_string(status) + " for " + mark;
                // Refused (too often, say): not there; the same line goes again later.
                if (status >= 400 && status < 500) continue;
                ++sent_[{side, i}];
                // No answer, or the balancer's 502 when the node died under it: the visitor does not
                // know whether it arrived, and it may be there once or not at all.
                (status == 200 ? expected_ : unanswered_).insert(mark);
            }
        }
    }

    // Lines that reached their reader so far (each counted once).
    int Delivered() {
        Collect();
        int n = 0;
        for (const auto& [mark, count] : received_) n += expected_.count(mark) > 0 ? 1 : 0;
        return n;
    }
    bool AllArrived() {
        Collect();
        return std::all_of(expected_.begin(), expected_.end(),
                           [&](const std::string& m) { return received_.count(m) > 0; });
    }

    // Waits for every line sent so far; then one last line each way per chat, and once those have
    // come, whatever was still on its way (a line delivered again, say) has come too.
    bool Finish() {
        if (!Until([&] { return AllArrived(); }, 60s)) return false;
        const int before = Sent();
        return Until(
            [&] {
                if (Sent() < before + 2 * kVisitors) TopUp(1);
                return Sent() >= before + 2 * kVisitors && AllArrived();
            },
            60s);
    }

    // Every line answered to its sender reached its reader exactly once, every unanswered one at
    // most once; and the conversation reads the same on the operator's side, on the visitor's pages
    // and in the site's stored transcripts.
    void ExpectEachExactlyOnce() {
        Collect();
        ExpectCounts("as delivered", received_);
        // The operator's chat windows: the chats as morvale-cli holds them now.
        cli_.Send("visitors");
        const json all = json::parse(cli_.WaitFor({"{\"visitors\":["}), nullptr, false);
        ASSERT_TRUE(all.is_object()) << Report();
        std::vector<std::string> operatorView;
        for (const json& v : all["visitors"])
            if (v["chat"].is_object())
                for (const json& part : v["chat"]["content"]) operatorView.push_back(part.get<std::string>());
        std::vector<std::string> visitorViews;
        for (int i = 1; i <= kVisitors; ++i) {
            // The visitor's page loaded again: its whole inbox.
            const std::string inbox = Visitor(i).page.Inbox();
            const json reply = json::parse(inbox, nullptr, false);
            ASSERT_TRUE(reply.is_object()) << inbox;
            for (const json& e : reply["events"])
                if (e.value("type", "") == "msg" || e.value("type", "") == "mine")
                    visitorViews.push_back(e.value("html", ""));
        }
        ExpectCounts("in the operator's chat windows", CountMarks(operatorView));
        ExpectCounts("on the visitors' pages", CountMarks(visitorViews));
        // The transcripts as the site's administrator reads them.
        const std::string list = AdminPage(site_.Port(), "/setting/chat_msglist.php");
        std::set<std::string> rids;
        static const std::regex rid("rid=(R[0-9]+)");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), rid); it != std::sregex_iterator();
             ++it)
            rids.insert((*it)[1].str());
        EXPECT_EQ(rids.size(), static_cast<std::size_t>(kVisitors)) << list;
        std::vector<std::string> transcripts;
        for (const std::string& r : rids)
            transcripts.push_back(AdminPage(site_.Port(), "/setting/chat_msglist.php", "&rid=" + r));
        ExpectCounts("in the stored transcripts", CountMarks(transcripts));
    }

    // What morvale-cli printed and said, how the visitors' polls went, what the nodes and the balancer said.
    std::string Report() {
        std::string out = "--- morvale-cli printed (last lines):\n";
        for (const std::string& line : cli_.Lines()) out += line.substr(0, 300) + "\n";
        out = Tail(out, 40);
        out += "--- morvale-cli's errors:\n";
        for (const std::string& line : cli_.Lines())
            if (line.rfind("{\"error\"", 0) == 0) out += line + "\n";
        out += "--- morvale-cli said:\n" + Tail(cli_.ErrText(), 20);
        for (int i = 1; i <= kVisitors; ++i)
            out += "--- visitor " + std::to_string(i) + ": " + Visitor(i).PollReport() +
                   "; its whole inbox now:" + InboxSummary(Visitor(i).page.Inbox()) + "\n";
        std::string missing;
        for (const std::string& m : expected_)
            if (received_.count(m) == 0) missing += " " + m;
        out += "--- on their way:" + missing + "\n--- last refused send: " + lastRefusal_ +
               "\n--- unanswered sends:";
        for (const std::string& m : unanswered_) out += " " + m;
        return out + "\n" + site_.Said();
    }

    PollingVisitor& Visitor(int i) { return *visitors_[static_cast<std::size_t>(i - 1)]; }
    Cli& Operator() { return cli_; }

  private:
    // What reached each side: the visitors' lines in morvale-cli's message callbacks, the operator's
    // in the pages' inbox events.
    void Collect() {
        const std::vector<std::string> lines = cli_.Lines();
        for (; cliRead_ < lines.size(); ++cliRead_) {
            // The message callback tells the chat's latest line.
            if (lines[cliRead_].find("\"cb\":\"CbcVisitorMsg\"") == std::string::npos) continue;
            const json j = json::parse(lines[cliRead_], nullptr, false);
            if (j.is_object() && j.contains("visitor") && j["visitor"]["chat"].is_object())
                operatorGot_.push_back(j["visitor"]["chat"].value("lastMsg", ""));
        }
        std::vector<std::string> all = operatorGot_;
        for (auto& v : visitors_) {
            const std::vector<std::string> got = v->OperatorLines();
            all.insert(all.end(), got.begin(), got.end());
        }
        received_ = CountMarks(all);
    }

    int Sent() const {
        int n = 0;
        for (const auto& [key, count] : sent_) n += count;
        return n;
    }

    std::size_t OnTheirWay(char side, int visitor) {
        std::size_t n = 0;
        for (int k = 1; k <= sent_[{side, visitor}]; ++k) {
            const std::string m = Mark(side, visitor, k);
            n += expected_.count(m) > 0 && received_.count(m) == 0 ? 1 : 0;
        }
        return n;
    }

    void ExpectCounts(const std::string& where, const std::map<std::string, int>& counts) {
        std::string wrong;
        for (const std::string& m : expected_) {
            const auto it = counts.find(m);
            const int n = it == counts.end() ? 0 : it->second;
            if (n != 1) wrong += " " + m + "x" + std::to_string(n);
        }
        for (const std::string& m : unanswered_) {
            const auto it = counts.find(m);
            if (it != counts.end() && it->second > 1) wrong += " " + m + "x" + std::to_string(it->second);
        }
        EXPECT_EQ(wrong, "") << "lines not there exactly once " << where << "\n" << Report();
    }

    TwoNodeSite& site_;
    TempDir home_;  // morvale-cli's own: no conversation of an earlier run is shown again
    Cli cli_;
    std::vector<std::unique_ptr<PollingVisitor>> visitors_;
    std::map<std::pair<char, int>, int> sent_;
    std::map<std::pair<char, int>, std::chrono::steady_clock::time_point> nextLine_;
    std::string lastRefusal_;
    std::set<std::string> expected_;    // lines that must reach their reader exactly once
    std::set<std::string> unanswered_;  // visitors' sends that got no answer: at most once
    std::map<std::string, int> received_;
    std::vector<std::string> operatorGot_;
    std::size_t cliRead_ = 0;
};

// Whether a line of the balancer's log holds both parts (its request lines name the node that took
// each request, "nodes/n0 ").
bool Took(const std::string& log, const std::string& node, const std::string& request) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(node) != std::string::npos && line.find(request) != std::string::npos) return true;
    return false;
}

// Keeps lines flowing until the condition holds.
template <class F>
bool FlowUntil(Conversation& chat, F condition, std::chrono::milliseconds limit = 30s) {
    return Until(
        [&] {
            chat.TopUp();
            return condition();
        },
        limit);
}

TEST(TwoNodes, EveryLineCrossesTheNodesExactlyOnce) {
    TwoNodeSite site;
    ASSERT_TRUE(site.Ok()) << site.Said();
    Conversation chat(site);
    chat.Open();
    if (HasFatalFailure()) return;

    ASSERT_TRUE(FlowUntil(chat, [&] { return chat.Delivered() >= 40; })) << chat.Report();
    ASSERT_TRUE(chat.Finish()) << chat.Report();
    chat.ExpectEachExactlyOnce();
    // Both nodes took the chat's requests (sends and polls; the operator's few long pushes may all
    // have gone to one of them): the lines crossed from one node to the other.
    const std::string log = site.Balancer().Log();
    for (const std::string node : {"nodes/n0 ", "nodes/n1 "})
        for (const std::string request : {"POST /w/api/send ", "POST /w/api/inbox "})
            EXPECT_TRUE(Took(log, node, request)) << node << "took no " << request << "\n" << Tail(log, 60);

    chat.Operator().Send("quit");
    EXPECT_EQ(chat.Operator().Wait(), 0);
}

// A process that would serve the nodes' store alone (without --node) is refused: its state would not
// be theirs. (So is a node on a store one process serves alone.)
TEST(TwoNodes, AProcessServingTheirStoreAloneIsRefused) {
    TwoNodeSite site;
    ASSERT_TRUE(site.Ok()) << site.Said();
    ServerProcess alone(site.Store());
    EXPECT_EQ(alone.Wait(), 1);
    EXPECT_NE(alone.ErrText().find("serve --node"), std::string::npos) << alone.ErrText();
    EXPECT_EQ(alone.port, 0);
}

TEST(TwoNodes, KillingEitherNodeMidChatLosesAndRepeatsNothing) {
    TwoNodeSite site;
    ASSERT_TRUE(site.Ok()) << site.Said();
    Conversation chat(site);
    chat.Open();
    if (HasFatalFailure()) return;
    PrivateHaproxy& balancer = site.Balancer();

    // Lines flow both ways, the operator's push and the visitors' polls are held on both nodes; n0 dies.
    const auto bothHold = [&] { return balancer.NodeRequests(0) > 0 && balancer.NodeRequests(1) > 0; };
    ASSERT_TRUE(FlowUntil(chat, [&] { return chat.Delivered() >= 16 && bothHold(); })) << chat.Report();
    site.Kill(0);
    int before = chat.Delivered();
    ASSERT_TRUE(FlowUntil(chat, [&] { return chat.Delivered() >= before + 20; })) << chat.Report();

    // n0 comes back; then n1 dies the same way, and the chat goes on through n0.
    ASSERT_TRUE(site.Restart(0)) << chat.Report();
    before = chat.Delivered();
    ASSERT_TRUE(FlowUntil(chat, [&] { return chat.Delivered() >= before + 12 && bothHold(); }))
        << chat.Report();
    site.Kill(1);
    before = chat.Delivered();
    ASSERT_TRUE(FlowUntil(chat, [&] { return chat.Delivered() >= before + 20; })) << chat.Report();

    ASSERT_TRUE(chat.Finish()) << chat.Report();
    chat.ExpectEachExactlyOnce();
    chat.Operator().Send("quit");
    EXPECT_EQ(chat.Operator().Wait(), 0);
}

}  // namespace
}  // namespace morvale::test
