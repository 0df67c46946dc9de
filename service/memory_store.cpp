/*
 * Keeps the rows of the Store interface in maps and vectors guarded by one mutex; every public
 * method holds it for its whole body, and writing methods report themselves to Wrote under it.
 * Load assembles what a restart would resume from these containers, filtered to visitors still
 * present and to unread left messages. Most Put methods replace a row by its key, Add methods
 * append, and reads return copies. Sites and operators carry a write count that SitesIfChanged
 * compares with the caller's mark.
 */
#include "service/memory_store.h"

#include <algorithm>

namespace morvale::service {

StoreSnapshot MemoryStore::Load() {
    std::lock_guard lock(mu_);
    StoreSnapshot snap;
    for (const auto& [k, row] : sites_) snap.sites.push_back(row);
    for (const auto& [k, row] : operators_) snap.operators.push_back(row);
    for (const auto& [k, row] : sessions_) snap.sessions.push_back(row);
    snap.events = events_;
    for (const auto& [k, row] : visitors_)
        if (!row.left) snap.visitors.push_back(row);
    // Pages and inbox entries are kept only for visitors that are present and have not left.
    for (const auto& row : pages_)
        if (visitors_.count(row.vid) && !visitors_[row.vid].left) snap.pages.push_back(row);
    for (const auto& [vid, entries] : inbox_)
        if (visitors_.count(vid) && !visitors_[vid].left)
            for (const auto& [n, entry] : entries) snap.inbox.push_back({vid, n, entry});
    for (const auto& [rid, row] : chats_) {
        // A chat in state 2 is skipped together with all its lines.
        if (row.state == 2) continue;
        snap.chats.push_back(row);
        for (const LineRow& line : lines_[rid]) snap.lines.push_back(line);
    }
    snap.blocks = blocks_;
    for (const auto& [id, row] : leftMessages_)
        if (!row.read) snap.unreadLeftMessages.push_back(row);
    // counters_ holds, in order, the last visitor, chat, call, guest and file numbers, as
    // PutCounters stores them.
    snap.lastVisitor = counters_[0];
    snap.lastChat = counters_[1];
    snap.lastCall = counters_[2];
    snap.lastGuest = counters_[3];
    snap.lastFile = counters_[4];
    return snap;
}

// mark is both input and output: equal to the write count it yields none; otherwise it is advanced
// and every site and operator comes back.
std::optional<SitesAndOperators> MemoryStore::SitesIfChanged(std::int64_t& mark) {
    std::lock_guard lock(mu_);
    if (mark == siteWrites_) return std::nullopt;
    mark = siteWrites_;
    SitesAndOperators out;
    for (const auto& [site, row] : sites_) out.sites.push_back(row);
    for (const auto& [key, row] : operators_) out.operators.push_back(row);
    return out;
}

void MemoryStore::PutSite(const SiteRow& row) {
    std::lock_guard lock(mu_);
    Wrote("PutSite");
    ++siteWrites_;
    sites_[row.site] = row;
}

// Creates the row when missing, with only site and faq set; other fields of an existing row stay
// as they were.
void MemoryStore::PutSiteFaq(const std::string& site, const std::string& faqXml) {
    std::lock_guard lock(mu_);
    Wrote("PutSiteFaq");
    ++siteWrites_;
    SiteRow& row = sites_[site];
    row.site = site;
    row.faqXml = faqXml;
}

void MemoryStore::PutOperator(const OperatorRow& row) {
    std::lock_guard lock(mu_);
    Wrote("PutOperator");
    ++siteWrites_;
    operators_[row.site + "/" + row.opid] = row;
}

std::optional<OperatorRow> MemoryStore::FindOperator(const std::string& site, const std::string& login) {
    std::lock_guard lock(mu_);
    for (const auto& [k, row] : operators_)
        if (row.site == site && row.login == login) return row;
    return std::nullopt;
}

void MemoryStore::PutSession(const SessionRow& row) {
    std::lock_guard lock(mu_);
    Wrote("PutSession");
    // lastEvent never moves back: a stored 12 rewritten with 9 stays 12, since AddEvent may have
    // raised it beyond the caller's copy.
    const std::int64_t last = sessions_.count(row.sid) ? sessions_[row.sid].lastEvent : 0;
    sessions_[row.sid] = row;
    sessions_[row.sid].lastEvent = std::max(last, row.lastEvent);
}

void MemoryStore::DropSession(const std::string& sid) {
    std::lock_guard lock(mu_);
    Wrote("DropSession");
    sessions_.erase(sid);
    std::erase_if(events_, [&](const EventRow& e) { return e.sid == sid; });
}

void MemoryStore::AddEvent(const EventRow& row) {
    std::lock_guard lock(mu_);
    Wrote("AddEvent");
    events_.push_back(row);
    // Raises the session's lastEvent to the event id; an event of an unknown session is still
    // kept.
    if (auto it = sessions_.find(row.sid); it != sessions_.end())
        it->second.lastEvent = std::max(it->second.lastEvent, row.id);
}

void MemoryStore::ConfirmEvents(const std::string& sid, std::int64_t upTo) {
    std::lock_guard lock(mu_);
    Wrote("ConfirmEvents");
    // upTo is inclusive: confirming 5 removes that session's events numbered 5 and below.
    std::erase_if(events_, [&](const EventRow& e) { return e.sid == sid && e.id <= upTo; });
}

void MemoryStore::PutVisitor(const VisitorRow& row) {
    std::lock_guard lock(mu_);
    Wrote("PutVisitor");
    visitors_[row.vid] = row;
}

void MemoryStore::AddPage(const PageRow& row) {
    std::lock_guard lock(mu_);
    Wrote("AddPage");
    pages_.push_back(row);
}

void MemoryStore::PutChat(const ChatRow& row) {
    std::lock_guard lock(mu_);
    Wrote("PutChat");
    // chatOrder_ records only the first write, so a rewritten chat keeps its place for ChatsWhere.
    if (!chats_.count(row.rid)) chatOrder_.push_back(row.rid);
    chats_[row.rid] = row;
}

void MemoryStore::AddLine(const LineRow& row) {
    std::lock_guard lock(mu_);
    Wrote("AddLine");
    lines_[row.rid].push_back(row);
}

void MemoryStore::AddInboxEntry(const InboxRow& row) {
    std::lock_guard lock(mu_);
    Wrote("AddInboxEntry");
    auto& entries = inbox_[row.vid];
    entries[row.n] = row.entry;
    // Entries numbered below n - kInboxKept + 1 are erased: with a limit of 3, adding 10 keeps 8,
    // 9, 10 and anything higher.
    entries.erase(entries.begin(), entries.lower_bound(row.n - static_cast<std::int64_t>(kInboxKept) + 1));
}

std::vector<InboxRow> MemoryStore::InboxSince(const std::string& vid, std::int64_t n) {
    std::lock_guard lock(mu_);
    std::vector<InboxRow> out;
    auto it = inbox_.find(vid);
    if (it == inbox_.end()) return out;
    // n is inclusive; entries come back in ascending number.
    for (auto e = it->second.lower_bound(n); e != it->second.end(); ++e) out.push_back({vid, e->first, e->second});
    return out;
}

void MemoryStore::PutFile(const FileRow& row) {
    std::lock_guard lock(mu_);
    Wrote("PutFile");
    // Replaces only the row and keeps stored bytes; an unknown id gets a row with empty bytes.
    files_[row.id].first = row;
}

std::optional<FileRow> MemoryStore::FindFile(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    return it->second.first;
}

StoreOutcome MemoryStore::AddFile(FileRow& row, std::string_view bytes) {
    std::lock_guard lock(mu_);
    Wrote("AddFile");
    // A taken id is refused without changes; otherwise path and size are written back into the
    // caller's row.
    if (files_.count(row.id)) return {false, "file id " + row.id + " is taken"};
    row.path = row.site + "/" + row.id;
    row.size = static_cast<std::int64_t>(bytes.size());
    files_[row.id] = {row, std::string(bytes)};
    return {};
}

std::optional<std::string> MemoryStore::FileBytes(const FileRow& row) {
    std::lock_guard lock(mu_);
    auto it = files_.find(row.id);
    if (it == files_.end()) return std::nullopt;
    return it->second.second;
}

std::int64_t MemoryStore::AddLeftMessage(const LeftMessageRow& row) {
    std::lock_guard lock(mu_);
    Wrote("AddLeftMessage");
    LeftMessageRow kept = row;
    // Id 0 asks for the next after the highest kept: with ids 3 and 7 the row gets 8; the first
    // message gets 1.
    if (kept.id == 0) kept.id = leftMessages_.empty() ? 1 : leftMessages_.rbegin()->first + 1;
    leftMessages_[kept.id] = kept;
    return kept.id;
}

std::vector<LeftMessageRow> MemoryStore::LeftMessages(const std::string& site) {
    std::lock_guard lock(mu_);
    std::vector<LeftMessageRow> out;
    for (auto it = leftMessages_.rbegin(); it != leftMessages_.rend(); ++it)
        if (it->second.site == site) out.push_back(it->second);
    return out;
}

bool MemoryStore::MarkLeftMessageRead(const std::string& site, std::int64_t id) {
    std::lock_guard lock(mu_);
    Wrote("MarkLeftMessageRead");
    auto it = leftMessages_.find(id);
    // False for an unknown id, another site's message or one already read, so a second mark
    // reports no change.
    if (it == leftMessages_.end() || it->second.site != site || it->second.read) return false;
    it->second.read = true;
    return true;
}

void MemoryStore::PutBlock(const BlockRow& row) {
    std::lock_guard lock(mu_);
    Wrote("PutBlock");
    // Site, ip and guestId together identify a block: a match is overwritten, anything else
    // appended.
    auto same = std::find_if(blocks_.begin(), blocks_.end(), [&](const BlockRow& b) {
        return b.site == row.site && b.ip == row.ip && b.guestId == row.guestId;
    });
    if (same != blocks_.end())
        *same = row;
    else
        blocks_.push_back(row);
}

void MemoryStore::PutGuestName(const GuestNameRow& row) {
    std::lock_guard lock(mu_);
    Wrote("PutGuestName");
    guestNames_[{row.site, row.guestId}] = row;
}

std::optional<std::string> MemoryStore::FindGuestName(const std::string& site, const std::string& guestId) {
    std::lock_guard lock(mu_);
    auto it = guestNames_.find({site, guestId});
    if (it == guestNames_.end()) return std::nullopt;
    return it->second.name;
}

// Takes no lock itself; SiteChats and GuestChats call it while holding mu_. A null guestId matches
// every guest of the site, and a negative limit keeps all rows.
std::vector<ChatRow> MemoryStore::ChatsWhere(const std::string& site, const std::string* guestId, int limit) {
    std::vector<ChatRow> out;
    for (const std::string& rid : chatOrder_) {
        const ChatRow& c = chats_[rid];
        if (c.site == site && (!guestId || c.guestId == *guestId)) out.push_back(c);
    }
    // Newest first, as a real store sorts them.
    std::stable_sort(out.begin(), out.end(), [](const ChatRow& a, const ChatRow& b) {
        // Equal callTimes fall back to rid compared as text, descending, so rid 9 sorts before rid
        // 10.
        return a.callTime != b.callTime ? a.callTime > b.callTime : a.rid > b.rid;
    });
    if (limit >= 0 && out.size() > static_cast<std::size_t>(limit))
        out.resize(static_cast<std::size_t>(limit));
    return out;
}

std::vector<ChatRow> MemoryStore::SiteChats(const std::string& site, int limit) {
    std::lock_guard lock(mu_);
    return ChatsWhere(site, nullptr, limit);
}

std::vector<ChatRow> MemoryStore::GuestChats(const std::string& site, const std::string& guestId) {
    std::lock_guard lock(mu_);
    return ChatsWhere(site, &guestId, -1);
}

std::vector<LineRow> MemoryStore::ChatLines(const std::string& rid) {
    std::lock_guard lock(mu_);
    auto it = lines_.find(rid);
    return it == lines_.end() ? std::vector<LineRow>{} : it->second;
}

void MemoryStore::PutCounters(std::int64_t lastVisitor, std::int64_t lastChat, std::int64_t lastCall,
                              std::int64_t lastGuest, std::int64_t lastFile) {
    std::lock_guard lock(mu_);
    Wrote("PutCounters");
    const std::int64_t given[5] = {lastVisitor, lastChat, lastCall, lastGuest, lastFile};
    // Each counter keeps the larger of its value and the given one: giving 4 where 6 is kept
    // leaves 6.
    for (int i = 0; i < 5; ++i) counters_[i] = std::max(counters_[i], given[i]);
}

}  // namespace morvale::service
