#pragma once

// What the service knows (sites, operator sign-ins with their event queues, visitors, chats,
// sent files) under one lock, and the steps every part of it shares: finding records, queuing events
// for sign-ins and visitors, starting and ending chats. Every text is GBK.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "service/account.h"
#include "service/seams.h"
#include "service/state_mutex.h"
#include "service/wait_queue.h"

namespace morvale::service {

class SharedState;

struct ServiceOptions {
    int pushIntervalMs = 1000;  // sent in the login reply
    // The largest file an operator may send, sent in the login reply so that the workbench checks it
    // before uploading.
    std::int64_t maxFileBytes = 10 * 1024 * 1024;
    int pushHoldMs = 55000;      // how long a subscription waits for an event
    int sessionTimeoutS = 300;   // a sign-in without any request for this long expires
    bool newSessionIds = false;  // every sign-in gets a new session id (and push channel)
    // A visitor whose page stops polling for visitorSilenceS has closed it. One in a conversation is
    // away from then on: it may come back to it for visitorAwayS, then it has left and the chat ends.
    int visitorSilenceS = 90;
    int visitorAwayS = 30 * 60;
    // A request waiting longer than this is offered the left-message form (the widget's inbox says so).
    int offerMessageAfterS = 120;
    std::string realPrefix = "/live";  // path of the "real server" named by the login-server reply
    std::uint32_t seed = 1;
};

// A reply to a protocol request.
struct Reply {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 200;
};

// Visitor data given on arrival; empty fields get made-up values.
struct VisitorInfo {
    std::string site = "demo";
    std::string ip, area, title, url, refer, keyname, keyvalue, guestId, guestName;
    std::string tokenHash;  // of the widget's visitor token (empty: a visitor without one)
};

// Everything a web page needs to know about the sign-in that opened it.
struct SessionView {
    std::string id, site, opid, login, name, status;
    bool admin = false;
};

struct OperatorView {
    std::string opid, login, name, status;
    bool online = false;
};

// A file an operator sent to a visitor.
struct StoredFile {
    std::string name, bytes;
    std::string vid;   // the visitor it was sent to or came from
    std::string site;  // the site of that chat
};

// A message a visitor left while no operator was there.
struct LeftMessage {
    std::int64_t id = 0;
    std::string name, contact, text, ip;  // GBK, as typed
    std::time_t time = 0;
    bool read = false;
};

// A visitor an operator shut out, by address or returning-guest id.
struct VisitorBlock {
    std::string ip, guestId, by;
    std::time_t time = 0;
};

// An ended or running chat as the history pages show it.
struct ChatRecord {
    std::string rid, opname, question;
    std::time_t start = 0, end = 0;
    std::vector<std::string> transcript;
};

// The reply library a new site starts with.
inline constexpr const char* kDefaultFaq =

    "<?xml version=\"1.0\" encoding=\"gb2312\"?><!DOCTYPE content [<!ENTITY nbsp \"&#160;\">]><root>"
    "<c n=\"常用语\"><i n=\"问候\">您好，请问有什么可以帮您？</i><i n=\"稍等\">请稍等，我帮您查一下。</i>"
    "<i n=\"结束\">感谢您的咨询，祝您生活愉快！</i></c>"
    "<c n=\"产品\"><i n=\"价格\">标准版每年980元，详情请看价格页面。</i>"
    "<i n=\"试用\">注册后可免费试用30天。</i></c></root>";

// Plain data under mu; the helpers below expect the caller to hold it.
struct ServiceState {
    // Starts from accounts and what seams.store's Load() gives back (sites, operators, open sessions
    // with their unconfirmed events, visitors still there, running chats).
    ServiceState(std::vector<Account> accounts, ServiceOptions options, ServiceSeams seams);
    ~ServiceState();
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;

    struct Event {
        std::int64_t id = 0;
        std::time_t stamp = 0;
        int type = 0;
        std::string frame;
        bool viaPush = false;
    };
    struct SessionRec {
        std::string id, site, opid;
        std::time_t loginTime = 0;
        std::chrono::steady_clock::time_point lastSeen;
        std::chrono::steady_clock::time_point sharedSeen{};  // lastSeen as last handed to other processes
        std::string status = "online";
        bool valid = true;
        bool retired = false;  // replaced by a sign-in under a new id: its channel stays silent
        std::deque<Event> events;
        std::int64_t nextEvent = 1;
        std::uint64_t pushTicket = 0;
    };
    struct Page {
        std::string url, title;
        std::time_t time = 0;
    };
    struct InboxEntry {
        long n = 0;
        std::string type;
        std::vector<std::pair<std::string, std::string>> fields;  // GBK
    };
    enum class ChatState { Calling, Active, Ended };
    struct Chat {
        std::string rid, callId, vid, site, question, opid, guestId;
        ChatState state = ChatState::Calling;
        std::time_t callTime = 0, startTime = 0, endTime = 0;
        std::vector<std::string> transcript;
        std::string transferTo, transferFrom, transferCallId;
        std::string lastTypingOp;
        bool carried = false;  // a request that goes on with an earlier chat's lines
    };
    struct VisitorRec {
        std::string vid, site, ip, area, guestId, guestName, referUrl, keyname, keyvalue;
        std::string tokenHash;  // SHA-256 of the widget token's secret
        std::time_t arrive = 0;
        std::vector<Page> pages;
        bool left = false, scripted = false;
        // While left in the middle of a conversation: when the page went silent (wall clock); the
        // visitor may come back until ServiceOptions::visitorAwayS later. 0: not away.
        std::time_t awaySince = 0;
        std::chrono::steady_clock::time_point lastPoll{};    // visitors that poll and then stop have gone
        std::chrono::steady_clock::time_point sharedPoll{};  // lastPoll as last handed to other processes
        std::string chatRid;                                 // current (calling or active) chat
        std::string invitedBy;
        std::vector<InboxEntry> inbox;
        long nextInbox = 1;
    };
    struct SiteRec {
        std::string name, aspId, faqXml;
        std::time_t created = 0;
        int leaveMsgCount = 0;  // unread left messages (the messages themselves are in the store)
        std::map<std::string, std::string>
            guestNames;                    // those seen since the start; GuestName asks the store
        std::vector<std::string> origins;  // pages allowed to embed the widget
        std::vector<VisitorBlock> blocks;
    };

    static const char* ChatStateName(ChatState state);

    // The records other processes on the same store take in when this one changed them (see
    // SharedState); nothing happens when this process serves alone.
    enum class Shared : char { Session = 's', Visitor = 'v', Chat = 'c', Site = 'S', Counters = 'n' };
    void Touched(Shared kind, const std::string& key);
    // An inbox entry as the store keeps it.
    static std::string EncodeInboxEntry(const InboxEntry& entry);
    static InboxEntry DecodeInboxEntry(const std::string& stored);  // throws std::runtime_error
    // How stale the moments of a sign-in's last request and a visitor's last poll may be elsewhere
    // (they only decide expiry, after minutes): they are not handed over at every request.
    static constexpr std::chrono::seconds kSharedMomentSlack{10};

    // The command of a live sign-in, run under the lock; a session id that is unknown, expired or
    // signed out gets the must-sign-in-again frame instead.
    Reply WithSession(const std::string& sid, const std::function<Reply(SessionRec&)>& command);

    SessionRec* FindSession(const std::string& sid);
    const Account* AccountOf(const SessionRec& s) const;
    const Account* FindAccount(const std::string& site, const std::string& login) const;
    const Account* FindAccountById(const std::string& site, const std::string& opid) const;
    VisitorRec* FindVisitor(const std::string& vid);
    Chat* FindChat(const std::string& rid);
    Chat* CurrentChat(VisitorRec& v);
    // Whether a line sent under this key is kept already: its entry in the visitor's inbox carries the
    // key, so that the answer holds after a restart and on every node. The operator's lines are the
    // "msg" entries, the visitor page's (call, send, left message) all others; neither side's key can
    // stand for the other's.
    enum class KeyOf { Visitor, Operator };
    static bool KeyUsed(const VisitorRec& v, const std::string& key, KeyOf side = KeyOf::Visitor);
    void Expire();
    // The visitor has gone for good: a running chat ends.
    void Leave(VisitorRec& v);
    // The visitor's page went silent: one in a conversation is away (the operators see it leave, the
    // chat goes on), anyone else has left.
    void GoAway(VisitorRec& v);
    // Left, but may still come back to its conversation.
    bool MayReturn(const VisitorRec& v) const;
    // An away visitor came back (the operators were told of its page): its chat goes on with the same
    // operator while that one is signed in, else it becomes a new request carrying the earlier lines.
    void ComeBack(VisitorRec& v);
    // 1-based place of a waiting request among the site's, oldest first; 0 for a chat not waiting.
    int QueuePlace(const Chat& c) const;
    void Queue(SessionRec& s, int type, const std::string& payload);
    void Broadcast(const std::string& site, int type, const std::string& payload,
                   const SessionRec* except = nullptr);
    void ToOperator(const std::string& site, const std::string& opid, int type, const std::string& payload);
    void ToOthers(const std::string& site, const std::string& opid, int type, const std::string& payload);
    void ToVisitor(VisitorRec& v, std::string type, std::vector<std::pair<std::string, std::string>> fields);
    // The frames of events not yet handed to a subscription, which this reply now carries.
    std::string DrainForCommand(SessionRec& s);
    Reply CommandReply(SessionRec& s, std::string frames = {});
    Reply MustRelogin();
    std::string NewSessionId();
    std::string NextId(char prefix, long& counter);
    std::string OperatorFragment(const Account& a, const std::string& html, std::time_t t);
    std::string VisitorFragment(const VisitorRec& v, const std::string& html, std::time_t t);
    void SendChatContent(const Chat& c);
    // A chat of visitor v asked for at `now`, with new ids, stored in arrival order.
    Chat& NewChat(const VisitorRec& v, std::time_t now);
    void EndChat(VisitorRec& v, Chat& c, bool byOperator);
    void StartChat(VisitorRec& v, Chat& c, const Account& op, std::time_t now);
    std::string SessionIdOfOp(const std::string& site, const std::string& opid);

    // --- write-through to the store, before the request that made the change is answered ---
    void SaveSite(const SiteRec& site);
    void SaveSiteFaq(const SiteRec& site);  // the reply library alone
    // The name a returning guest was last known by; empty for none.
    std::string GuestName(const std::string& site, const std::string& guestId);
    void SaveGuestName(const std::string& site, const std::string& guestId, const std::string& name);
    void SaveOperator(const Account& a);
    void SaveSession(const SessionRec& s);
    void DropSession(SessionRec& s);  // signed out, expired or replaced: its queue goes too
    // Events up to acked were received; keeps every event still queued in memory.
    void ConfirmEvents(const SessionRec& s, std::int64_t acked);
    void SaveVisitor(const VisitorRec& v);
    void SavePage(const VisitorRec& v, const Page& page);
    void SaveChat(const Chat& c);
    void AddLine(Chat& c, std::string html);  // to the transcript and the store
    // Keeps a sent or uploaded file's bytes in the store under a new unguessable id; none (with the
    // store's reason in *error) when the store refuses it.
    std::optional<std::string> KeepFile(const std::string& site, const std::string& vid,
                                        const std::string& name, const std::string& bytes,
                                        std::string* error = nullptr);
    // A kept file with its bytes; none when unknown or gone.
    std::optional<StoredFile> KeptFile(const std::string& id);
    void SaveCounters();
    void LoadSnapshot(StoreSnapshot snapshot);
    // New sites and operators from the store, and the origins of each site (see SitesIfChanged); at
    // the start also the reply library of the sites known from the accounts given.
    void TakeSitesAndOperators(const std::vector<SiteRow>& sites, const std::vector<OperatorRow>& operators,
                               bool atStart);
    void LoadVisitorsAndChats(const StoreSnapshot& snapshot);

    // Waiters of a session's push channel and of a visitor's inbox are woken by these keys.
    static std::string SessionKey(const std::string& sid) { return "s" + sid; }
    static std::string VisitorKey(const std::string& vid) { return "v" + vid; }

    StateMutex mu;
    ServiceOptions options;
    std::vector<Account> accounts;
    std::map<std::string, SiteRec> sites;
    std::map<std::string, SessionRec> sessions;
    std::map<std::string, VisitorRec> visitors;
    std::vector<std::string> visitorOrder;  // arrival order
    std::map<std::string, Chat> chats;
    std::vector<std::string> chatOrder;
    std::map<std::string, int> filesByVisitor;  // files kept since the start, for the per-visitor cap
    std::mt19937 rng;                           // made-up visitor data
    std::shared_ptr<Store> store;
    std::shared_ptr<SignInChecker> signIn;
    std::shared_ptr<SessionIdSource> sessionIds;
    std::shared_ptr<SiteRegistrar> registrar;  // none: sites are registered in memory
    long nextVisitor = 100000001, nextChat = 300000001, nextCall = 500000001, nextGuest = 70000001;
    bool stopping = false;
    // The waiters it answers on destruction still look at the state above.
    WaitQueue waits{mu};
    // Last: it stops following the other processes before anything above goes.
    std::unique_ptr<SharedState> shared;
};

}  // namespace morvale::service
