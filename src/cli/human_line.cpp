/*
 * Turns a session callback, or the visitor list, into short UTF-8 lines for a person at a
 * terminal. HumanCallbackLine puts together a time stamp, the callback name without its prefix,
 * the visitor's identity from Who and the event text from WhatOf. WhatOf returns GBK, and the
 * caller converts it once. Who and the list rows convert each GBK part through Add, which puts one
 * blank between parts that are not empty. Unread counts come from the UnseenMessages passed in,
 * not from the visitor record.
 */
#include "cli/human_line.h"

#include "core/gbk.h"
#include "core/html_text.h"
#include "protocol/in_packet.h"

namespace morvale::cli {
namespace {

// Maps a visitor state to the words shown in a list row. A state outside the seven listed prints
// as "?" rather than failing.
const char* StateWords(int state) {
    switch (state) {
        case vsLeft:
            return "left";
        case vsBrowsing:
            return "browsing";
        case vsChatEnded:
            return "chat ended";
        case vsChatOther:
            return "chatting with another operator";
        case vsChatMine:
            return "chatting with you";
        case vsCalling:
            return "asking for a chat";
        case vsTransfer:
            return "transfer offered";
        default:
            return "?";
    }
}

// Appends the GBK text as UTF-8, with a blank in front when something precedes it.
void Add(std::string& line, const std::string& gbk) {
    if (gbk.empty()) return;
    if (!line.empty()) line += ' ';
    line += GbkToUtf8(gbk);
}

std::string Who(const Visitor& v) {
    std::string who;
    Add(who, v.vid);
    Add(who, v.ip);
    Add(who, v.area);
    // The parentheses are added before the call, so the whole "(name)" goes through one
    // conversion. An empty name is skipped so no bare "()" appears.
    if (!v.guestName.empty()) Add(who, "(" + v.guestName + ")");
    return who;
}

// What the callback says beyond its name and visitor (GBK).
std::string WhatOf(const CallbackInfo& info) {
    // The checks run in this order: a text payload wins, then a left list, then the two sign-in
    // replies. Any other packet yields nothing, so only callbacks without a packet reach the
    // visitor switch below.
    if (const std::string* text = info.text()) return *text;
    if (const auto* list = info.leftList()) {
        std::string vids;
        // Joins the ids with single blanks and no leading one. For example, visitors V1 and V2
        // give "V1 V2".
        for (const Visitor* v : *list) vids += (vids.empty() ? "" : " ") + v->vid;
        return vids;
    }
    if (const auto* login = info.reply<InLoginPacket>()) {
        return login->ok ? "signed in as " + login->opname : "refused: " + login->errorText;
    }
    if (const auto* server = info.reply<InLoginServerPacket>()) {
        return server->ok ? server->serverUrl : "unknown site";
    }
    if (info.packet() != nullptr) return {};
    const Visitor* v = info.visitor();
    if (v == nullptr) return {};
    const ChatSession* chat = v->chat;
    switch (info.code) {
        case CbcVisitorAdd:
        case CbcVisitorChangePage:
            // The title is preferred, and the URL is the fallback when the title is empty.
            return v->pageTitle.empty() ? v->pageUrl : v->pageTitle;
        case CbcVisitorCall:
            return chat != nullptr ? PlainText(chat->question) : std::string();
        case CbcVisitorChat:
            return chat != nullptr ? "chat with " + chat->opName : std::string();
        case CbcVisitorMsg:
            return chat != nullptr ? PlainText(chat->lastMsg) : std::string();
        case CbcVisitorPreMsg:
            // The prefix is returned even when preMsg is empty, so the line can end in "typing: "
            // with nothing after it.
            return "typing: " + PlainText(v->preMsg);
        case CbcVisitorGuest:
            return v->guestName;
        // Their name and visitor say it all.
        case CbcShowMessage:
        case CbcOpMustReLogin:
        case CbcCheckSite:
        case CbcRegSite:
        case CbcLoginServer:
        case CbcLogin:
        case CbcOtherMeLogin:
        case CbcLeaveMsgCount:
        case CbcVisitorAll:
        case CbcVisitorEndCall:
        case CbcVisitorChatContent:
        case CbcVisitorEndChat:
        case CbcVisitorLeft:
        case CbcMsgSendFailed:
        case CbcFileDownloaded:
        case CbcFAQUpOK:
        case CbcFAQUpFailed:
        case CbcLinkState:
        case CbcMsgQueued:
        case CbcMsgSent:
        case CbcFileSendFailed:
            return {};
    }
    // Reached for a code value that none of the cases above names.
    return {};
}

}  // namespace

std::string HumanCallbackLine(const CallbackInfo& info, std::time_t now, const UnseenMessages& unseen) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    // Sixteen bytes hold "HH:MM:SS", which is eight characters plus the terminating NUL.
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::string name(CallbackName(info.code));
    // rfind at position 0 is a prefix test: "CbcVisitorMsg" becomes "VisitorMsg".
    if (name.rfind("Cbc", 0) == 0) name.erase(0, 3);
    // A code without a name, or a name that was only "Cbc", falls back to its number, for example
    // "callback 42".
    if (name.empty()) name = "callback " + std::to_string(static_cast<int>(info.code));
    std::string line = std::string(stamp) + "  " + name;
    if (const Visitor* v = info.visitor()) line += "  " + Who(*v);
    const std::string what = WhatOf(info);
    if (!what.empty()) line += "  " + GbkToUtf8(what);
    // The count is shown only when it is above zero.
    if (const Visitor* v = info.visitor(); v != nullptr && unseen.Of(v->vid) > 0)
        line += "  (" + std::to_string(unseen.Of(v->vid)) + " unread)";
    if (info.status == 1) line += "  (timed out)";
    return line;
}

std::vector<std::string> HumanVisitorList(const VisitorList& visitors, const UnseenMessages& unseen) {
    std::vector<std::string> lines;
    std::size_t live = 0;
    for (const auto& v : visitors) {
        // Visitors who have left get no row and are not counted.
        if (v->state == vsLeft) continue;
        ++live;
        std::string line = "  " + Who(*v) + "  " + StateWords(v->state);
        if (const int n = unseen.Of(v->vid); n > 0) line += "  " + std::to_string(n) + " unread";
        const std::string& page = v->pageTitle.empty() ? v->pageUrl : v->pageTitle;
        if (!page.empty()) line += "  " + GbkToUtf8(page);
        lines.push_back(line);
    }
    // The header goes in front only after counting. One visitor gives "1 visitor:", and none gives
    // "0 visitors" with no colon and no rows.
    lines.insert(lines.begin(),
                 std::to_string(live) + (live == 1 ? " visitor" : " visitors") + (live == 0 ? "" : ":"));
    return lines;
}

}  // namespace morvale::cli
