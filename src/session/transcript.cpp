#include "session/transcript.h"

namespace morvale {
namespace {

// The notice style: a line of its own, "【通知】" and the text (HTML).
std::string Notice(std::string_view body) {
    return "<div class='evtMsg'><br/>【通知】" + std::string(body) + "<br/></div>";
}

std::string Fragment(std::string_view cls, std::string_view name, std::string_view body, DateTime now) {
    std::string out = "<div class='";
    out += cls;
    out += "'><div class='titleTag'><span class='nameTag'>";
    out += name;
    out += "</span>说：<span class='createTime'>(";
    out += FormatDateTime("yyyy-mm-dd hh:nn:ss", now);
    out += ")</span></div><div class='msg'>";
    out += body;
    out += "</div></div>";
    return out;
}

}  // namespace

std::string VisitorName(const Visitor& visitor) {
    if (!visitor.guestName.empty()) return visitor.guestName + "[" + visitor.area + "]";
    return "访客[" + visitor.ip + "]";
}

std::string DisplayName(const Visitor& visitor) { return XmlEscapeText(VisitorName(visitor)); }

std::string VisitorMessageFragment(const Visitor& visitor, std::string_view msg, DateTime now) {
    return Fragment("outMsg", DisplayName(visitor), msg, now);
}

std::string OwnMessageFragment(std::string_view opName, std::string_view body, DateTime now) {
    return Fragment("inMsg", opName, body, now);
}

std::string FailedSendFragment(std::string_view msg) {
    // The editor wraps every message in one division element ("<div>" ... "</div>", any case): the
    // notice quotes what is inside. Cutting five and six bytes off a message without that wrapper
    // would split characters, so such a message is quoted whole.
    std::string_view text = msg;
    if (msg.size() >= 11 && EqualsNoCase(msg.substr(0, 5), "<div>") &&
        EqualsNoCase(msg.substr(msg.size() - 6), "</div>")) {
        text = msg.substr(5, msg.size() - 11);
    }
    return Notice("可能由于网络原因，消息“" + std::string(text) + "”发送失败");
}

std::string NoticeFragment(std::string_view text, DateTime now) {
    return Notice(std::string(text) + " <span class='createTime'>(" + FormatDateTime("yyyy-mm-dd hh:nn:ss", now) +
                  ")</span>");
}

void AddNotice(ChatSession& chat, std::string_view text) { chat.content.push_back(NoticeFragment(text, ServiceNow())); }

bool IsNoticeLine(std::string_view line) { return line.rfind("<div class='evtMsg'>", 0) == 0; }

namespace {

// A message line without its time stamp.
std::string WithoutStamp(std::string_view line) {
    constexpr std::string_view kOpen = "<span class='createTime'>";
    const std::size_t at = line.find(kOpen);
    if (at == std::string_view::npos) return std::string(line);
    const std::size_t end = line.find("</span>", at);
    if (end == std::string_view::npos) return std::string(line);
    return std::string(line.substr(0, at)) + std::string(line.substr(end));
}

}  // namespace

void MergeServiceTranscript(std::vector<std::string>& content, std::vector<std::string> incoming) {
    std::size_t matched = 0;
    for (const std::string& line : content) {
        if (IsNoticeLine(line)) continue;
        if (matched >= incoming.size() || WithoutStamp(line) != WithoutStamp(incoming[matched])) {
            content = std::move(incoming);
            return;
        }
        ++matched;
    }
    for (std::size_t i = matched; i < incoming.size(); ++i) content.push_back(std::move(incoming[i]));
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(i, end - i));
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        i = end + 1;
    }
    return lines;
}

std::string ChatTranscript(const Visitor& visitor) {
    std::string out;
    if (visitor.chat == nullptr) return out;
    auto appendLines = [&out](const ChatSession& session) {
        for (const std::string& line : session.content) {
            out += line;
            out += "\r\n";
        }
    };
    for (const auto& session : visitor.chats) {
        if (session.get() == visitor.chats.back().get()) break;
        appendLines(*session);
        out += "<hr/>";
    }
    appendLines(*visitor.chat);
    return out;
}

}  // namespace morvale
