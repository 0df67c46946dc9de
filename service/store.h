#pragma once

// Where the service keeps what must outlive the process. The service works on its state in memory
// and writes every change here before it answers the request that made it (write-through), so a line
// acknowledged to its sender survives a crash; at start it loads what is still running (sites,
// operators, open sessions with their unconfirmed events, visitors still there, chats not ended with
// their lines, unread left messages, blocks) and reads ended chats, read messages and returning
// guests' names only when asked. MemoryStore (the stand-in service) keeps it in memory for the process's
// life; morvale-server's stores keep it in SQLite or PostgreSQL. Texts are stored as the protocol carries
// them (GBK), times as Unix seconds.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvale::service {

struct SiteRow {
    std::string site;                  // the site ID operators sign in with
    std::string faqXml;                // the shared reply library
    std::vector<std::string> origins;  // pages allowed to embed the widget ("https://shop.example")
    std::time_t created = 0;
};

struct OperatorRow {
    std::string site, opid, login, name;
    std::string passHash;  // argon2id string (crypto_pwhash_str); empty: cannot sign in
    bool admin = false;
    bool disabled = false;
};

struct SessionRow {
    std::string sid, site, opid, status;
    std::time_t loginTime = 0, lastSeen = 0;
    // The highest event id handed out to the session so far (AddEvent raises it; confirming keeps
    // it), so that ids after a restart go on above the client's cursor.
    std::int64_t lastEvent = 0;
};

struct EventRow {
    std::string sid;
    std::int64_t id = 0;  // per session, rising
    std::time_t stamp = 0;
    int type = 0;
    std::string frame;
};

struct VisitorRow {
    std::string vid, site, tokenHash;  // tokenHash: SHA-256 of the widget's per-visitor token
    std::string ip, area, guestId, guestName, referUrl, keyname, keyvalue;
    std::time_t arrive = 0, lastSeen = 0;
    bool left = false;
};

struct PageRow {
    std::string vid, url, title;
    std::time_t time = 0;
};

struct ChatRow {
    std::string rid, callId, vid, site, opid, guestId, question;
    int state = 0;  // 0 calling, 1 active, 2 ended
    std::time_t callTime = 0, startTime = 0, endTime = 0;
};

struct LineRow {
    std::string rid;
    std::int64_t seq = 0;  // per chat, from 1
    std::time_t time = 0;
    std::string html;  // the transcript fragment as the workbench receives it
};

// An entry of a visitor's inbox (what its page shows: the operator's lines, its own, the chat's
// turns), numbered per visitor from 1; `entry` is the service's encoding of it.
struct InboxRow {
    std::string vid;
    std::int64_t n = 0;
    std::string entry;
};

struct FileRow {
    std::string id, site, name;
    std::string path;  // below the data folder's files/
    std::int64_t size = 0;
    std::time_t time = 0;
    std::string vid;  // the visitor it was sent to or came from
};

struct LeftMessageRow {
    std::int64_t id = 0;  // assigned by the store when 0
    std::string site, name, contact, text, ip;
    std::time_t time = 0;
    bool read = false;
};

// The name a returning guest (by its guest id) last gave or was given.
struct GuestNameRow {
    std::string site, guestId, name;
};

struct BlockRow {
    std::string site, ip, guestId, by;
    std::time_t time = 0;
};

// The newest entries of a visitor's inbox that are kept (the page shows the visit's conversation from them).
inline constexpr std::size_t kInboxKept = 500;

// Whether a write the store may refuse (a cap reached) was done, and why not.
struct StoreOutcome {
    bool ok = true;
    std::string error;
};

// What administrators change beside a running service (the admin commands write the store): the sites
// with their origins, and the operators.
struct SitesAndOperators {
    std::vector<SiteRow> sites;
    std::vector<OperatorRow> operators;
};

// What a start needs to resume.
struct StoreSnapshot {
    std::vector<SiteRow> sites;
    std::vector<OperatorRow> operators;
    std::vector<SessionRow> sessions;
    std::vector<EventRow> events;      // unconfirmed, in id order per session
    std::vector<VisitorRow> visitors;  // not left
    std::vector<PageRow> pages;        // of those visitors
    std::vector<ChatRow> chats;        // not ended
    std::vector<LineRow> lines;        // of those chats
    std::vector<InboxRow> inbox;       // of the visitors still there, in number order per visitor
    std::vector<BlockRow> blocks;
    std::vector<LeftMessageRow> unreadLeftMessages;  // in id order (read ones wait for the page)
    // The highest numbers handed out so far, so that new ids never repeat an old one. (File ids are
    // random; lastFile stays for stores that kept one.)
    std::int64_t lastVisitor = 0, lastChat = 0, lastCall = 0, lastGuest = 0, lastFile = 0;
};

class Store {
  public:
    virtual ~Store() = default;

    virtual StoreSnapshot Load() = 0;
    // Every site and operator, when the store may have changed since the call that set `mark` by
    // other writers than this object (an admin command, another process; its own writes may be
    // reported too); none when it surely has not. `mark` is the caller's, 0 at first (so the first
    // call reads them). A running service asks every second: cheap when nothing changed.
    virtual std::optional<SitesAndOperators> SitesIfChanged(std::int64_t& mark) = 0;

    virtual void PutSite(const SiteRow& row) = 0;
    // The reply library alone: what an admin command set meanwhile (the origins) stays.
    virtual void PutSiteFaq(const std::string& site, const std::string& faqXml) = 0;
    virtual void PutOperator(const OperatorRow& row) = 0;
    virtual std::optional<OperatorRow> FindOperator(const std::string& site, const std::string& login) = 0;

    virtual void PutSession(const SessionRow& row) = 0;
    virtual void DropSession(const std::string& sid) = 0;  // and its events
    virtual void AddEvent(const EventRow& row) = 0;
    virtual void ConfirmEvents(const std::string& sid, std::int64_t upTo) = 0;  // drops ids <= upTo

    virtual void PutVisitor(const VisitorRow& row) = 0;
    virtual void AddPage(const PageRow& row) = 0;
    virtual void PutChat(const ChatRow& row) = 0;
    virtual void AddLine(const LineRow& row) = 0;
    // Keeps an inbox entry; entries kInboxKept or more below it may go.
    virtual void AddInboxEntry(const InboxRow& row) = 0;
    // A visitor's inbox entries numbered n or above, in number order.
    virtual std::vector<InboxRow> InboxSince(const std::string& vid, std::int64_t n) = 0;

    virtual void PutFile(const FileRow& row) = 0;
    virtual std::optional<FileRow> FindFile(const std::string& id) = 0;
    // A sent or uploaded file's bytes, kept with its row: the store fills in row.path and row.size,
    // and refuses (ok false, with the reason) a file past its caps on size and on files per site.
    virtual StoreOutcome AddFile(FileRow& row, std::string_view bytes) = 0;
    // The bytes AddFile kept for the row; none when they are gone.
    virtual std::optional<std::string> FileBytes(const FileRow& row) = 0;
    // Returns the message's id (row.id when given, else a new one, unique across sites).
    virtual std::int64_t AddLeftMessage(const LeftMessageRow& row) = 0;
    virtual std::vector<LeftMessageRow> LeftMessages(const std::string& site) = 0;  // newest first
    // False when the site has no unread message of that id.
    virtual bool MarkLeftMessageRead(const std::string& site, std::int64_t id) = 0;
    virtual void PutBlock(const BlockRow& row) = 0;
    virtual void PutGuestName(const GuestNameRow& row) = 0;
    virtual std::optional<std::string> FindGuestName(const std::string& site, const std::string& guestId) = 0;

    // The history pages: ended and running chats of a site (newest first) or of one returning guest,
    // and one chat's lines.
    virtual std::vector<ChatRow> SiteChats(const std::string& site, int limit) = 0;
    virtual std::vector<ChatRow> GuestChats(const std::string& site, const std::string& guestId) = 0;
    virtual std::vector<LineRow> ChatLines(const std::string& rid) = 0;

    // The counters above the ids handed out (see StoreSnapshot).
    virtual void PutCounters(std::int64_t lastVisitor, std::int64_t lastChat, std::int64_t lastCall,
                             std::int64_t lastGuest, std::int64_t lastFile) = 0;
};

// What several service processes on one store use to share their live state (sign-ins with their
// queues, visitors, chats): any request may reach any process. A process works on the state only
// during its turn, which one process holds at a time. It begins with the records the others changed
// since it last looked (each as a whole, in the order of the turns that changed them) and ends with
// those it changed.
class StateLog {
  public:
    struct Record {
        std::string kind, key, body;
        std::int64_t change = 0;  // rising across all processes, in the order of their turns
        // Over (a sign-in that ended, a visitor who left, a chat that ended): the store may forget it
        // once every process has had the time to take it in; a process that starts later does not
        // need it, as a start from the tables does not.
        bool over = false;
    };

    virtual ~StateLog() = default;
    // Waits for the turn; gives the records changed after `change` (all of them for 0). Throws
    // StoreError when the store cannot be reached (no turn is then held).
    virtual std::vector<Record> BeginTurn(std::int64_t change) = 0;
    // Keeps the records and ends the turn; gives the highest change id kept (0 for none).
    // `wakes` names what the others may be waiting for that changed (ids only), for their
    // WaitForOthers. Throws when they could not be kept: the turn is then over, and nothing of it was
    // kept.
    virtual std::int64_t EndTurn(const std::vector<Record>& records, const std::vector<std::string>& wakes) = 0;
    // Outside a turn: the records changed after `change`, as the turns that changed them left them.
    virtual std::vector<Record> ChangedSince(std::int64_t change) = 0;
    // Waits up to `timeout` for turns of other processes to end; true when one did, with their wakes
    // added to `wakes` ("*" for a turn whose wakes were too many to name). Called from one thread of
    // its own, beside the turns.
    virtual bool WaitForOthers(std::chrono::milliseconds timeout, std::vector<std::string>& wakes) = 0;
};

}  // namespace morvale::service
