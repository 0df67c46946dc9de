#include "service/widget_visitors.h"

#include <algorithm>

#include "core/text_utils.h"
#include "service/visitor_tokens.h"
#include "service/wire.h"

namespace morvale::service {

using VisitorRec = ServiceState::VisitorRec;
using ChatState = ServiceState::ChatState;

bool VisitorWidget::SiteExists(const std::string& site) {
    std::lock_guard lock(st_.mu);
    return st_.sites.count(site) > 0;
}

std::optional<WidgetVisitor> VisitorWidget::VisitorByToken(const std::string& vid,
                                                           const std::string& secret) {
    std::lock_guard lock(st_.mu);
    const VisitorRec* v = st_.FindVisitor(vid);
    // The hash is compared even for an unknown vid, so that the answer takes as long either way.
    const bool match = SecretMatches(secret, v ? v->tokenHash : std::string(64, '0'));
    if (!v || !match) return std::nullopt;
    return WidgetVisitor{v->vid, v->site, v->ip, v->guestId, v->left};
}

std::vector<std::string> VisitorWidget::Origins(const std::string& site) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    return it == st_.sites.end() ? std::vector<std::string>{} : it->second.origins;
}

bool VisitorWidget::SetOrigins(const std::string& site, std::vector<std::string> origins) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return false;
    it->second.origins = std::move(origins);
    return true;
}

void VisitorWidget::Block(const std::string& site, VisitorBlock block) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end() || (block.ip.empty() && block.guestId.empty())) return;
    if (block.time == 0) block.time = std::time(nullptr);
    st_.store->PutBlock({site, block.ip, block.guestId, block.by, block.time});
    it->second.blocks.push_back(std::move(block));
}

bool VisitorWidget::IsBlocked(const std::string& site, const std::string& ip, const std::string& guestId) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return false;
    return std::any_of(it->second.blocks.begin(), it->second.blocks.end(), [&](const VisitorBlock& b) {
        return (!b.ip.empty() && b.ip == ip) || (!b.guestId.empty() && b.guestId == guestId);
    });
}

bool VisitorWidget::OperatorAvailable(const std::string& site) {
    std::lock_guard lock(st_.mu);
    for (const auto& [id, s] : st_.sessions)
        if (s.valid && !s.retired && s.site == site && s.status != "hide" && s.status != "offline")
            return true;
    return false;
}

std::optional<std::int64_t> VisitorWidget::LeaveMessage(const std::string& site, LeftMessage message) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return std::nullopt;
    ServiceState::SiteRec& rec = it->second;
    if (message.time == 0) message.time = std::time(nullptr);
    message.read = false;
    // Numbered by the store when it keeps them, so that numbers never repeat across restarts.
    const std::int64_t stored = st_.store->AddLeftMessage(
        {0, site, message.name, message.contact, message.text, message.ip, message.time, false});
    message.id = stored > 0 ? stored : rec.nextLeftMessage;
    rec.nextLeftMessage = std::max(rec.nextLeftMessage, message.id + 1);
    rec.leftMessages.push_back(std::move(message));
    ++rec.leaveMsgCount;
    st_.Broadcast(site, kLeaveMsgCount, JoinFields({std::to_string(rec.leaveMsgCount)}));
    return rec.leftMessages.back().id;
}

std::vector<LeftMessage> VisitorWidget::LeftMessages(const std::string& site) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    return it == st_.sites.end() ? std::vector<LeftMessage>{} : it->second.leftMessages;
}

bool VisitorWidget::MarkLeftMessageRead(const std::string& site, std::int64_t id) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return false;
    ServiceState::SiteRec& rec = it->second;
    auto m = std::find_if(rec.leftMessages.begin(), rec.leftMessages.end(),
                          [&](const LeftMessage& l) { return l.id == id && !l.read; });
    if (m == rec.leftMessages.end()) return false;
    m->read = true;
    st_.store->AddLeftMessage({m->id, site, m->name, m->contact, m->text, m->ip, m->time, true});
    rec.leaveMsgCount = std::max(0, rec.leaveMsgCount - 1);
    st_.Broadcast(site, kLeaveMsgCount, JoinFields({std::to_string(rec.leaveMsgCount)}));
    return true;
}

VisitorWidget::UploadResult VisitorWidget::VisitorUpload(const std::string& vid, const std::string& name,
                                                         std::string bytes, const std::string& base,
                                                         int maxFilesPerVisitor) {
    std::lock_guard lock(st_.mu);
    VisitorRec* v = st_.FindVisitor(vid);
    ServiceState::Chat* c = v ? st_.CurrentChat(*v) : nullptr;
    if (!c || c->state != ChatState::Active) return UploadResult::NoChat;
    const auto sent =
        std::count_if(st_.files.begin(), st_.files.end(), [&](const auto& f) { return f.second.vid == vid; });
    if (sent >= maxFilesPerVisitor) return UploadResult::TooMany;
    const std::string id = RandomHex(16);
    const std::size_t size = bytes.size();
    st_.files[id] = {name, std::move(bytes), vid};
    const std::time_t now = std::time(nullptr);
    const std::string html = "发送文件：<a href='" + base + "/files/" + id + "/" + UrlEncode(name) +
                             "' target='_blank'>" + XmlEscapeAttr(name) + "</a>（" + std::to_string(size) +
                             "字节）";
    c->transcript.push_back(st_.VisitorFragment(*v, html, now));
    st_.ToOperator(v->site, c->opid, kVisitorMsg, JoinFields({vid, std::to_string(now), "0", html}));
    st_.ToVisitor(*v, "mine", {{"html", "发送文件：" + XmlEscapeAttr(name)}});
    st_.SendChatContent(*c);
    return UploadResult::Sent;
}

std::optional<StoredFile> VisitorWidget::VisitorFile(const std::string& vid, const std::string& id) {
    std::lock_guard lock(st_.mu);
    auto it = st_.files.find(id);
    if (it == st_.files.end() || it->second.vid != vid) return std::nullopt;
    return it->second;
}

}  // namespace morvale::service
