/*
 * Builds the outgoing server requests. Each subclass constructor fills the shared OutPacket
 * fields: the path, the channel, the number of tries and the request kind. It then appends
 * "name=value" lines through AddParam, which URL-encodes the value, or through AddPostField.
 * GetUrl glues the params onto the path only for CH_GET; other channels read them through
 * GetParams or GetFormBody. Every packet takes its serial from one process-wide counter when it is
 * constructed.
 */
#include "protocol/out_packet.h"

#include <atomic>
#include <cstdio>

#include "core/text_utils.h"

namespace morvale {

namespace {

// Reserves the exact size so a single allocation holds the line, e.g. Line("vid", "42") gives
// "vid=42".
std::string Line(std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name).append("=").append(value);
    return line;
}

// Puts "&" between lines and never at either end, so {"a=1","b=2"} gives "a=1&b=2" and an empty
// list gives "".
std::string JoinParams(const std::vector<std::string>& params) {
    std::string joined;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) joined += '&';
        joined += params[i];
    }
    return joined;
}

// Counts bytes 0x00 to 0x20, the space included. The unsigned cast keeps bytes of 0x80 and above
// from turning negative and being trimmed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

// The atomic pre-increment makes the first serial 1 and gives concurrent callers distinct values.
std::uint64_t NewRequestSerial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Trims only the two ends of the joined text; blanks between or inside fields stay. For example {"
// a=1","b=2\n"} gives "a=1&b=2".
std::string FormBody(const std::vector<std::string>& fields) {
    const std::string body = JoinParams(fields);
    std::size_t first = 0;
    while (first < body.size() && IsBlankOrControl(body[first])) ++first;
    std::size_t last = body.size();
    while (last > first && IsBlankOrControl(body[last - 1])) --last;
    return body.substr(first, last - first);
}

void OutPacket::AddParam(std::string_view name, std::string_view value) {
    // Only the value is encoded; the name goes out as given.
    params.push_back(Line(name, UrlEncode(value)));
}

void OutPacket::AddRawParam(std::string_view name, std::string_view value) {
    params.push_back(Line(name, value));
}

void OutPacket::AddPostField(std::string_view name, std::string_view value) {
    postFields.push_back(Line(name, value));
}

std::string OutPacket::GetUrl() const {
    // The GET paths end in "?" or "&", so the joined params follow directly, e.g.
    // "/c/asendmsg.php?" + "vid=1&rid=2".
    if (channel != CH_GET) return path;
    return path + JoinParams(params);
}

const std::vector<std::string>& OutPacket::GetParams() const { return params; }

const std::vector<std::string>& OutPacket::GetPostFields() const { return postFields; }


OutCheckSitePacket::OutCheckSitePacket(std::string_view site) {
    path = "/c/aregister.php?action=check&";
    channel = CH_POST;
    // On CH_POST the URL stays the path with its fixed query, and "site" reaches the server only
    // through the params.
    AddParam("site", site);
}

OutRegSitePacket::OutRegSitePacket(std::string_view site, std::string_view user, std::string_view pass,
                                   std::string_view email) {
    path = "/c/aregister.php?action=reg&";
    channel = CH_POST;
    requestKind = RequestKind::RegSite;
    AddParam("site", site);
    AddParam("user", user);
    AddParam("pass", pass);
    AddParam("email", email);
}

OutLoginServerPacket::OutLoginServerPacket(std::string_view site) {
    path = "/c/alogin.php?action=loginserver&";
    // Sign-in requests get 10 tries instead of the default 3.
    tries = 10;
    requestKind = RequestKind::LoginServer;
    AddParam("site", site);
}

OutLoginPacket::OutLoginPacket(std::string_view site, std::string_view user, std::string_view pass,
                               std::string_view app, std::string_view ver, bool hide, bool trace) {
    path = "/c/alogin.php?action=login&";
    tries = 10;
    requestKind = RequestKind::Login;
    AddParam("site", site);
    AddParam("user", user);
    AddParam("pass", pass);
    AddParam("app", app);
    AddParam("ver", ver);
    AddParam("hide", hide ? "1" : "0");
    // "hide" is always sent, while "trace" is sent only when requested.
    if (trace) AddParam("trace", "1");
}

OutFAQFromUrlPacket::OutFAQFromUrlPacket(std::string_view faqUrl, std::string_view localFile) {
    // The whole faqUrl becomes the path, and no params are added.
    path = faqUrl;
    channel = CH_DOWNLOAD;
    requestKind = RequestKind::FaqDownload;
    this->localFile = localFile;
}

OutFAQUpPacket::OutFAQUpPacket(std::string_view localFile) {
    path = "/c/acannedxml.php?action=save_canned&";
    channel = CH_UPLOAD;
    requestKind = RequestKind::FaqUpload;
    AddPostField("faqfile", localFile);
}

OutFAQRefreshPacket::OutFAQRefreshPacket() {
    path = "/c/afaqrefresh.php";
    requestKind = RequestKind::FaqRefresh;
}

OutSendMsgPacket::OutSendMsgPacket(std::string_view vid, std::string_view rid, std::string_view msg,
                                   std::string_view key) {
    path = "/c/asendmsg.php?";
    tries = 10;
    requestKind = RequestKind::SendMsg;
    AddParam("vid", vid);
    AddParam("rid", rid);
    AddParam("msg", msg);
    if (!key.empty()) AddParam("key", key);
    // Long messages would make an over-long URL; they travel as a form body instead.
    std::size_t total = path.size();
    // Sizes are measured after encoding, 2 bytes per line for CR LF. Example: the path is 16
    // bytes, "vid=7" and "rid=9" add 7 each and a msg line of 1979 bytes adds 1981, giving 2011 >
    // 2000, so the packet switches to CH_POST.
    for (const std::string& line : params) total += line.size() + 2;
    if (total > kMaxGetMessageBytes) channel = CH_POST;
}

OutStatusPacket::OutStatusPacket(std::string_view action) {
    path = "/c/asetstatus.php?";
    requestKind = RequestKind::Status;
    AddParam("action", action);
}

OutSetGuestPacket::OutSetGuestPacket(std::string_view guestId, std::string_view name) {
    path = "/c/asetguest.php?";
    requestKind = RequestKind::SetGuest;
    AddParam("guestid", guestId);
    AddParam("name", name);
}

// The ip argument is dropped unsent.
OutInvitePacket::OutInvitePacket(std::string_view vid, std::string_view /*ip*/) {
    path = "/c/ainvite.php?";
    requestKind = RequestKind::StartChat;
    AddParam("vid", vid);
}

OutInitialChatPacket::OutInitialChatPacket(std::string_view vid, std::string_view /*ip*/) {
    path = "/c/ainitialchat.php?";
    requestKind = RequestKind::StartChat;
    AddParam("vid", vid);
}

OutSendTypingPacket::OutSendTypingPacket(std::string_view sid, std::string_view sessionId, bool typing) {
    path = "/cadmin/istyping.php?";
    // One try only.
    tries = 1;
    requestKind = RequestKind::Typing;
    AddParam("sid", sid);
    AddParam("sessionid", sessionId);
    AddParam("istyping", typing ? "1" : "0");
}

OutSendFilePacket::OutSendFilePacket(std::string_view vid, std::string_view rid, std::string_view localFile,
                                     bool removeWhenDone) {
    path = "/c/asendfile.php?";
    channel = CH_UPLOAD;
    requestKind = RequestKind::SendFile;
    AddParam("vid", vid);
    AddParam("rid", rid);
    AddPostField("file", localFile);
    // The name is copied into a string because the view may not outlive the constructor.
    if (removeWhenDone) ownedFile_ = std::string(localFile);
}

OutSendFilePacket::~OutSendFilePacket() {
    // Copying is deleted, so only this one packet removes the file. The result of std::remove is
    // not checked.
    if (!ownedFile_.empty()) std::remove(ownedFile_.c_str());
}

OutVisitorListPacket::OutVisitorListPacket() {
    path = "/c/avisitorlist.php";
    requestKind = RequestKind::VisitorList;
}

OutKeepalivePacket::OutKeepalivePacket() {
    path = "/c/a.php?";
    requestKind = RequestKind::Keepalive;
}

OutUrlPacket::OutUrlPacket(std::string_view path) {
    // this-> is needed because the parameter shadows the member.
    this->path = path;
    requestKind = RequestKind::Url;
}

// Sets no requestKind, so it stays None and the packet keeps the default CH_GET and 3 tries.
OutCloseChatPacket::OutCloseChatPacket(std::string_view vid, std::string_view rid) {
    path = "/c/aclose.php?";
    AddParam("vid", vid);
    AddParam("rid", rid);
}

// Also of kind None; all six values are URL-encoded in the GET query.
OutRequestPacket::OutRequestPacket(std::string_view action, std::string_view aspId, std::string_view rid,
                                   std::string_view user, std::string_view opid, std::string_view site) {
    path = "/c/aaccept.php?";
    AddParam("action", action);
    AddParam("aspid", aspId);
    AddParam("rid", rid);
    AddParam("user", user);
    AddParam("opid", opid);
    AddParam("site", site);
}

}  // namespace morvale
