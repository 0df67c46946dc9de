/*
 * Builds and searches the session records: it lower-cases sign-in names byte by byte, maps state
 * codes to texts, creates chat sessions on a visitor and finds visitors by id, call id or mention
 * in a text. Each new session is appended to the visitor's list of unique_ptrs and becomes the
 * visitor's current chat. That pointer stays valid when the vector grows, because the sessions
 * themselves never move.
 */
#include "session/model.h"

namespace morvale {

User::User(std::string_view site, std::string_view loginName, std::string_view password)
    : site(site), loginName(loginName), password(password) {}

std::string ChatKey(const Visitor& visitor, const ChatSession& chat) {
    if (!chat.rid.empty()) return chat.rid;
    // Without a record id, the key is built from the vid and the call time formatted down to
    // milliseconds.
    return "local:" + visitor.vid + ":" + FormatDateTime("yyyymmddhhnnsszzz", chat.callTime);
}

std::string LowerSignInName(std::string_view gbk) {
    std::string out(gbk);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto byte = static_cast<unsigned char>(out[i]);
        // Bytes 0x81 to 0xFE open a GBK double-byte character, so the next byte is skipped. For
        // example, 'A', 0x81, 0x41, 'B' becomes 'a', 0x81, 0x41, 'b'. A lead byte as the last byte
        // simply ends the loop.
        if (byte >= 0x81 && byte <= 0xFE) {
            ++i;  // lead byte: its trail byte is part of the same character
        } else if (byte >= 'A' && byte <= 'Z') {
            out[i] = static_cast<char>(byte - 'A' + 'a');
        }
    }
    return out;
}

std::string_view VisitorStateText(std::uint8_t state) {
    // vsBrowsing and vsChatEnded share one text, as do vsChatOther and vsChatMine; any code
    // outside the enum gives an empty text.
    switch (state) {
        case vsLeft:
            return "离开";
        case vsBrowsing:
        case vsChatEnded:
            return "浏览";
        case vsChatOther:
        case vsChatMine:
            return "对话";
        case vsCalling:
            return "呼叫";
        case vsTransfer:
            return "转接";
        default:
            return "";
    }
}

std::string_view VisitorStateName(std::uint8_t state) {
    // Unlike VisitorStateText, each state has its own name, so output can tell vsChatEnded from
    // vsBrowsing.
    switch (state) {
        case vsLeft:
            return "vsLeft";
        case vsBrowsing:
            return "vsBrowsing";
        case vsChatEnded:
            return "vsChatEnded";
        case vsChatOther:
            return "vsChatOther";
        case vsChatMine:
            return "vsChatMine";
        case vsCalling:
            return "vsCalling";
        case vsTransfer:
            return "vsTransfer";
        default:
            return "";
    }
}

void Visitor::AddPage(std::string_view title, std::string_view url, std::string_view timeText) {
    // A time text that does not parse is stored as 0, the not-set value; the page is still added.
    pages.push_back(Page{std::string(title), std::string(url), TextToDateTime(timeText).value_or(0)});
}

ChatSession& NewChat(Visitor& visitor, std::string_view rid, std::string_view opId, std::string_view opLogin,
                     std::string_view opName, DateTime time) {
    auto session = std::make_unique<ChatSession>();
    session->rid = rid;
    session->opId = opId;
    session->opLogin = opLogin;
    session->opName = opName;
    // callTime and startTime both take the given time, because the chat is already running.
    session->callTime = time;
    session->startTime = time;
    visitor.chats.push_back(std::move(session));
    visitor.chat = visitor.chats.back().get();
    return *visitor.chat;
}

ChatSession& NewCall(Visitor& visitor, std::string_view callId, std::string_view rid,
                     std::string_view question, DateTime time) {
    // Only callTime is set; startTime stays 0 (not set).
    visitor.state = vsCalling;
    auto session = std::make_unique<ChatSession>();
    session->callId = callId;
    session->rid = rid;
    session->question = question;
    session->callTime = time;
    visitor.chats.push_back(std::move(session));
    visitor.chat = visitor.chats.back().get();
    return *visitor.chat;
}

bool MarkTransfer(Visitor& visitor, std::string_view callId, std::string_view rid, std::string_view opId,
                  std::string_view opLogin, std::string_view opName, DateTime time) {
    if (visitor.chat == nullptr) return false;
    visitor.state = vsTransfer;
    // The same session object is reused, so its content, question, sid and times other than
    // callTime carry over.
    visitor.chat->callId = callId;
    visitor.chat->rid = rid;
    visitor.chat->opId = opId;
    visitor.chat->opLogin = opLogin;
    visitor.chat->opName = opName;
    visitor.chat->callTime = time;
    return true;
}

Visitor* FindVisitor(const VisitorList& visitors, std::string_view vid, StateMask states) {
    for (const auto& v : visitors) {
        // StateBit shifts 1 by the state code. For example, vsCalling (7) is bit 0x80, and a mask
        // without that bit skips such a visitor even when its vid matches.
        if (v->vid == vid && (states & StateBit(v->state)) != 0) return v.get();
    }
    return nullptr;
}

Visitor* FindVisitorByCallId(const VisitorList& visitors, std::string_view callId, StateMask states) {
    for (const auto& v : visitors) {
        // Only each visitor's current chat is compared; earlier chats are not searched.
        if ((states & StateBit(v->state)) != 0 && v->chat != nullptr && v->chat->callId == callId)
            return v.get();
    }
    return nullptr;
}

std::vector<Visitor*> FindVisitorsInText(const VisitorList& visitors, std::string_view text) {
    // Matching is by substring, so text containing "123" also finds a visitor whose vid is "12".
    std::vector<Visitor*> found;
    for (const auto& v : visitors) {
        // An empty id occurs in every text; it names nobody.
        if (v->state != vsLeft && !v->vid.empty() && text.find(v->vid) != std::string_view::npos) {
            found.push_back(v.get());
        }
    }
    return found;
}

}  // namespace morvale
