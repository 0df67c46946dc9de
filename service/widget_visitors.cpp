/*
 * Answers the chat widget's questions about sites, visitor tokens, embedding origins, blocks, left
 * messages and visitor files, all from the shared ServiceState held in st_. Every method takes
 * st_.mu: a shared lock for lookups and an exclusive lock wherever it changes records, writes
 * through st_.store or sends events. Taking the exclusive lock means a change and the broadcast or
 * visitor event it causes happen under one hold of the lock. Changes to a site's record are
 * written to the store and then marked with Touched(Shared::Site, site).
 */
#include "service/widget_visitors.h"

#include <algorithm>

#include "core/text_utils.h"
#include "service/kept_file_reply.h"
#include "service/visitor_tokens.h"
#include "service/wire.h"

namespace morvale::service {

using VisitorRec = ServiceState::VisitorRec;
using ChatState = ServiceState::ChatState;

bool VisitorWidget::SiteExists(const std::string& site) {
    std::shared_lock lock(st_.mu);
    return st_.sites.count(site) > 0;
}

std::optional<WidgetVisitor> VisitorWidget::VisitorByToken(const std::string& vid,
                                                           const std::string& secret) {
    std::shared_lock lock(st_.mu);
    const VisitorRec* v = st_.FindVisitor(vid);
    // The hash is compared even for an unknown vid, so that the answer takes as long either way.
    const bool match = SecretMatches(secret, v ? v->tokenHash : std::string(64, '0'));
    // An unknown vid and a wrong secret both give the same empty answer, so a caller cannot tell
    // the two apart.
    if (!v || !match) return std::nullopt;
    // An away visitor may still come back to its conversation: it has not left for good.
    return WidgetVisitor{v->vid, v->site, v->ip, v->guestId, v->left && !st_.MayReturn(*v)};
}

std::vector<std::string> VisitorWidget::Origins(const std::string& site) {
    std::shared_lock lock(st_.mu);
    auto it = st_.sites.find(site);
    // An unknown site gives an empty list, the same as a site with no origins; the list is
    // returned by value so it stays usable after the lock is released.
    return it == st_.sites.end() ? std::vector<std::string>{} : it->second.origins;
}

bool VisitorWidget::SetOrigins(const std::string& site, std::vector<std::string> origins) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return false;
    it->second.origins = std::move(origins);
    // SaveSite writes the replaced list under the same exclusive lock that changed it.
    st_.SaveSite(it->second);
    return true;
}

void VisitorWidget::Block(const std::string& site, VisitorBlock block) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    // An unknown site or a block naming neither address nor guest id is dropped without a trace;
    // the caller gets no result either way.
    if (it == st_.sites.end() || (block.ip.empty() && block.guestId.empty())) return;
    if (block.time == 0) block.time = std::time(nullptr);
    // The store row is written before the in-memory list grows; repeats are not checked, so
    // blocking the same address twice keeps two entries.
    st_.store->PutBlock({site, block.ip, block.guestId, block.by, block.time});
    st_.Touched(ServiceState::Shared::Site, site);
    it->second.blocks.push_back(std::move(block));
}

bool VisitorWidget::IsBlocked(const std::string& site, const std::string& ip, const std::string& guestId) {
    std::shared_lock lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return false;
    return std::any_of(it->second.blocks.begin(), it->second.blocks.end(), [&](const VisitorBlock& b) {
        return (!b.ip.empty() && b.ip == ip) || (!b.guestId.empty() && b.guestId == guestId);
    });
}

bool VisitorWidget::OperatorAvailable(const std::string& site) {
    std::shared_lock lock(st_.mu);
    // Scans every session; only the statuses "hide" and "offline" count as away, any other status
    // of a valid, unretired session of the site counts as available.
    for (const auto& [id, s] : st_.sessions)
        if (s.valid && !s.retired && s.site == site && s.status != "hide" && s.status != "offline")
            return true;
    return false;
}

std::optional<std::int64_t> VisitorWidget::LeaveMessage(const std::string& site, LeftMessage message,
                                                        const std::string& vid, const std::string& key) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return std::nullopt;
    VisitorRec* v = vid.empty() ? nullptr : st_.FindVisitor(vid);
    // The key check comes before any write, so a repeat under a used key returns 0 with no new
    // row, no count change and no broadcast.
    if (v && ServiceState::KeyUsed(*v, key)) return 0;
    ServiceState::SiteRec& rec = it->second;
    if (message.time == 0) message.time = std::time(nullptr);
    const std::int64_t id = st_.store->AddLeftMessage(
        {0, site, message.name, message.contact, message.text, message.ip, message.time, false});
    // The count is raised in memory and the new value is broadcast, e.g. 3 unread becomes 4 and
    // the operators get "4".
    ++rec.leaveMsgCount;
    st_.Touched(ServiceState::Shared::Site, site);
    st_.Broadcast(site, kLeaveMsgCount, JoinFields({std::to_string(rec.leaveMsgCount)}));
    if (v) {
        std::vector<std::pair<std::string, std::string>> fields;
        if (!key.empty()) fields.emplace_back("key", key);
        // Only a message from a known visitor reaches its pages; the event carries the key only
        // when one was given.
        st_.ToVisitor(*v, "message", std::move(fields));
    }
    return id;
}

std::vector<LeftMessage> VisitorWidget::LeftMessages(const std::string& site) {
    std::shared_lock lock(st_.mu);
    std::vector<LeftMessage> out;
    if (!st_.sites.count(site)) return out;
    // The store gives the newest first; the page lists them as they came.
    const std::vector<LeftMessageRow> rows = st_.store->LeftMessages(site);
    for (auto r = rows.rbegin(); r != rows.rend(); ++r)
        out.push_back({r->id, r->name, r->contact, r->text, r->ip, r->time, r->read});
    return out;
}

bool VisitorWidget::MarkLeftMessageRead(const std::string& site, std::int64_t id) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return false;
    ServiceState::SiteRec& rec = it->second;
    // The store decides whether the id is an unread message of this site; only when it says yes is
    // the count lowered and broadcast.
    if (!st_.store->MarkLeftMessageRead(site, id)) return false;
    // The clamp keeps a count of 0 at 0 rather than letting it go negative.
    rec.leaveMsgCount = std::max(0, rec.leaveMsgCount - 1);
    st_.Touched(ServiceState::Shared::Site, site);
    st_.Broadcast(site, kLeaveMsgCount, JoinFields({std::to_string(rec.leaveMsgCount)}));
    return true;
}

VisitorWidget::UploadResult VisitorWidget::VisitorUpload(const std::string& vid, const std::string& name,
                                                         const std::string& bytes, const std::string& base,
                                                         int maxFilesPerVisitor) {
    std::lock_guard lock(st_.mu);
    VisitorRec* v = st_.FindVisitor(vid);
    ServiceState::Chat* c = v ? st_.CurrentChat(*v) : nullptr;
    // An unknown vid, a visitor without a current chat, and a chat not in the Active state all
    // give NoChat.
    if (!c || c->state != ChatState::Active) return UploadResult::NoChat;
    // The cap is checked before the file is kept; operator[] adds a zero entry for a vid with no
    // files yet.
    if (st_.filesByVisitor[vid] >= maxFilesPerVisitor) return UploadResult::TooMany;
    const std::optional<std::string> kept = st_.KeepFile(v->site, vid, name, bytes);
    if (!kept) return UploadResult::Refused;
    const std::string& id = *kept;
    const std::size_t size = bytes.size();
    const std::time_t now = std::time(nullptr);
    // The link points below base at the kept file's path, the shown name is escaped, and the size
    // is the byte count of bytes.
    const std::string html = "发送文件：<a href='" + base + KeptFilePath(id, name) + "' target='_blank'>" +
                             XmlEscapeAttr(name) + "</a>（" + std::to_string(size) + "字节）";
    // Order: the line joins the chat record, the operator gets it as kVisitorMsg (vid, time, "0",
    // html), the visitor's pages get a shorter "mine" line without the link, then the chat content
    // is sent.
    st_.AddLine(*c, st_.VisitorFragment(*v, html, now));
    st_.ToOperator(v->site, c->opid, kVisitorMsg, JoinFields({vid, std::to_string(now), "0", html}));
    st_.ToVisitor(*v, "mine", {{"html", "发送文件：" + XmlEscapeAttr(name)}});
    st_.SendChatContent(*c);
    return UploadResult::Sent;
}

std::optional<StoredFile> VisitorWidget::VisitorFile(const std::string& vid, const std::string& id) {
    std::shared_lock lock(st_.mu);
    std::optional<StoredFile> file = st_.KeptFile(id);
    // A known id kept for another visitor answers the same as an unknown id.
    if (!file || file->vid != vid) return std::nullopt;
    return file;
}

}  // namespace morvale::service
