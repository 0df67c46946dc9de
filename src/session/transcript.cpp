#include "session/transcript.h"

#include "core/html_text.h"
#include <algorithm>
#include <unordered_set>

namespace morvale {
namespace {

// The markup of the entries, in the pieces that ParseTranscriptEntry looks for.
constexpr std::string_view kNoticeOpen = "<div class='evtMsg'><br/>【通知】";
constexpr std::string_view kNoticeClose = "<br/></div>";
constexpr std::string_view kNoticeTimeOpen = " <span class='createTime'>(";
constexpr std::string_view kNoticeTimeClose = ")</span>";
constexpr std::string_view kVisitorClass = "outMsg";
constexpr std::string_view kOwnClass = "inMsg";
constexpr std::string_view kMessageOpen = "<div class='";  // + class
constexpr std::string_view kNameOpen = "'><div class='titleTag'><span class='nameTag'>";
constexpr std::string_view kTimeOpen = "</span>说：<span class='createTime'>(";
constexpr std::string_view kBodyOpen = ")</span></div><div class='msg'>";
constexpr std::string_view kMessageClose = "</div></div>";

// The notice style: a line of its own, "【通知】" and the text (HTML).
std::string Notice(std::string_view body) {
    return std::string(kNoticeOpen) + std::string(body) + std::string(kNoticeClose);
}

std::string Fragment(std::string_view cls, std::string_view name, std::string_view body, DateTime now) {
    std::string out(kMessageOpen);
    out += cls;
    out += kNameOpen;
    out += name;
    out += kTimeOpen;
    out += FormatDateTime("yyyy-mm-dd hh:nn:ss", now);
    out += kBodyOpen;
    out += body;
    out += kMessageClose;
    return out;
}

// A time stamp as the entries carry it (the service writes its copies the same way).
bool IsTimeStamp(std::string_view text) {
    return !text.empty() && text.size() <= 32 &&
           text.find_first_not_of("0123456789-: /") == std::string_view::npos;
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

namespace {

// The editor wraps every message in one division element ("<div>" ... "</div>", any case): a notice
// quotes what is inside. Cutting five and six bytes off a message without that wrapper would split
// characters, so such a message is quoted whole.
std::string_view Quoted(std::string_view msg) {
    if (msg.size() >= 11 && EqualsNoCase(msg.substr(0, 5), "<div>") &&
        EqualsNoCase(msg.substr(msg.size() - 6), "</div>"))
        return msg.substr(5, msg.size() - 11);
    return msg;
}

}  // namespace

std::string FailedSendFragment(std::string_view msg) {
    return Notice("可能由于网络原因，消息“" + std::string(Quoted(msg)) + "”发送失败");
}

std::string RefusedSendFragment(std::string_view msg, std::string_view reason) {
    return Notice("消息“" + std::string(Quoted(msg)) + "”未能发送：" + XmlEscapeText(reason) +
                  "。可点“重发”再次发送");
}

std::string FileRefusedFragment(std::string_view name, std::string_view reason) {
    return Notice("文件“" + XmlEscapeText(name) + "”未能发送：" + XmlEscapeText(reason));
}

std::string NoticeFragment(std::string_view text, DateTime now) {
    return Notice(std::string(text) + std::string(kNoticeTimeOpen) + FormatDateTime("yyyy-mm-dd hh:nn:ss", now) +
                  std::string(kNoticeTimeClose));
}

void AddNotice(ChatSession& chat, std::string_view text) { chat.content.push_back(NoticeFragment(text, ServiceNow())); }

bool IsNoticeLine(std::string_view line) { return line.rfind("<div class='evtMsg'>", 0) == 0; }

std::optional<TranscriptEntry> ParseTranscriptEntry(std::string_view line) {
    TranscriptEntry entry;
    if (line.starts_with(kNoticeOpen) && line.ends_with(kNoticeClose) &&
        line.size() >= kNoticeOpen.size() + kNoticeClose.size()) {
        entry.kind = TranscriptEntry::Notice;
        entry.body = line.substr(kNoticeOpen.size(), line.size() - kNoticeOpen.size() - kNoticeClose.size());
        const std::size_t timeAt = entry.body.rfind(kNoticeTimeOpen);
        const std::size_t timeStart = timeAt + kNoticeTimeOpen.size();
        if (timeAt != std::string_view::npos && entry.body.ends_with(kNoticeTimeClose) &&
            timeStart + kNoticeTimeClose.size() <= entry.body.size()) {
            const std::string_view time =
                entry.body.substr(timeStart, entry.body.size() - kNoticeTimeClose.size() - timeStart);
            if (IsTimeStamp(time)) {
                entry.time = time;
                entry.body = entry.body.substr(0, timeAt);
            }
        }
        return entry;
    }
    if (!line.starts_with(kMessageOpen) || !line.ends_with(kMessageClose)) return std::nullopt;
    std::string_view rest = line.substr(kMessageOpen.size(), line.size() - kMessageOpen.size() - kMessageClose.size());
    if (rest.starts_with(kVisitorClass)) {
        entry.kind = TranscriptEntry::VisitorMessage;
        rest.remove_prefix(kVisitorClass.size());
    } else if (rest.starts_with(kOwnClass)) {
        entry.kind = TranscriptEntry::OwnMessage;
        rest.remove_prefix(kOwnClass.size());
    } else {
        return std::nullopt;
    }
    if (!rest.starts_with(kNameOpen)) return std::nullopt;
    rest.remove_prefix(kNameOpen.size());
    // The first time stamp's opening ends the name, and the first body opening after it the time: a
    // message can hold either, but only after them.
    const std::size_t timeAt = rest.find(kTimeOpen);
    if (timeAt == std::string_view::npos) return std::nullopt;
    entry.name = rest.substr(0, timeAt);
    rest.remove_prefix(timeAt + kTimeOpen.size());
    const std::size_t bodyAt = rest.find(kBodyOpen);
    if (bodyAt == std::string_view::npos || !IsTimeStamp(rest.substr(0, bodyAt))) return std::nullopt;
    entry.time = rest.substr(0, bodyAt);
    entry.body = rest.substr(bodyAt + kBodyOpen.size());
    return entry;
}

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

// The file a "发送文件" line of the operator's names, by its name alone: this side writes
// "发送文件 “name”" (earlier versions with the full local path), the service links the file
// ("发送文件：<a ...>name</a>"). None for any other line.
std::optional<std::string> SentFileName(const TranscriptEntry& entry) {
    constexpr std::string_view kSent = "发送文件";
    if (entry.kind != TranscriptEntry::OwnMessage) return std::nullopt;
    std::string text = PlainText(entry.body);
    if (!text.starts_with(kSent)) return std::nullopt;
    std::string_view name = std::string_view(text).substr(kSent.size());
    for (std::string_view lead : {std::string_view("："), std::string_view(":"), std::string_view(" ")})
        if (name.starts_with(lead)) name.remove_prefix(lead.size());
    constexpr std::string_view kOpen = "“", kClose = "”";
    if (name.size() >= kOpen.size() + kClose.size() && name.starts_with(kOpen) && name.ends_with(kClose))
        name = name.substr(kOpen.size(), name.size() - kOpen.size() - kClose.size());
    // '/' is never the second byte of a GBK character.
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return std::string(name);
}

// A line as the two copies of a transcript are compared: without its time stamp, and a sent file by
// the writer and the file's name.
std::string Comparable(std::string_view line) {
    if (const auto entry = ParseTranscriptEntry(line)) {
        if (const auto file = SentFileName(*entry)) return "file\n" + std::string(entry->name) + "\n" + *file;
    }
    return WithoutStamp(line);
}

}  // namespace

std::vector<std::size_t> MergeServiceTranscript(std::vector<std::string>& content,
                                                std::vector<std::string> incoming) {
    std::size_t matched = 0;
    for (const std::string& line : content) {
        if (IsNoticeLine(line)) continue;
        if (matched >= incoming.size() || Comparable(line) != Comparable(incoming[matched])) {
            // The service's word: new are its lines that were not held, each held line used once.
            std::unordered_multiset<std::string> held;
            for (const std::string& old : content) held.insert(Comparable(old));
            std::vector<std::size_t> added;
            for (std::size_t i = 0; i < incoming.size(); ++i) {
                const auto it = held.find(Comparable(incoming[i]));
                if (it == held.end()) {
                    added.push_back(i);
                } else {
                    held.erase(it);
                }
            }
            content = std::move(incoming);
            return added;
        }
        ++matched;
    }
    std::vector<std::size_t> added;
    for (std::size_t i = matched; i < incoming.size(); ++i) {
        added.push_back(content.size());
        content.push_back(std::move(incoming[i]));
    }
    return added;
}

std::string UnconfirmedLine(std::string_view line) {
    const auto entry = ParseTranscriptEntry(line);
    if (!entry || entry->kind != TranscriptEntry::OwnMessage) return std::string(line);
    // Right after the time stamp's closing bracket and span.
    const std::size_t at = static_cast<std::size_t>(entry->time.data() - line.data()) + entry->time.size() +
                           std::string_view(")</span>").size();
    std::string out(line.substr(0, at));
    out += " <span class='unconfirmed' style='color:#B26B00'>（等待发送）</span>";
    out += line.substr(at);
    return out;
}

void MarkUnconfirmed(TranscriptText& transcript, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    TranscriptText marked;
    std::size_t begin = 0;
    for (const std::size_t end : transcript.pieceEnds) {
        const std::string_view piece = std::string_view(transcript.text).substr(begin, end - begin);
        if (std::find(lines.begin(), lines.end(), piece) != lines.end()) {
            marked.text += UnconfirmedLine(piece);
        } else {
            marked.text += piece;
        }
        marked.pieceEnds.push_back(marked.text.size());
        begin = end;
    }
    transcript = std::move(marked);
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

std::string ChatTranscript(const Visitor& visitor) { return ChatTranscriptPieces(visitor).text; }

TranscriptText ChatTranscriptPieces(const Visitor& visitor) {
    TranscriptText out;
    if (visitor.chat == nullptr) return out;
    auto append = [&out](std::string_view piece) {
        if (piece.empty()) return;
        out.text += piece;
        out.pieceEnds.push_back(out.text.size());
    };
    auto appendLines = [&append](const ChatSession& session) {
        for (const std::string& line : session.content) {
            append(line);
            append("\r\n");
        }
    };
    for (const auto& session : visitor.chats) {
        if (session.get() == visitor.chats.back().get()) break;
        appendLines(*session);
        append("<hr/>");
    }
    appendLines(*visitor.chat);
    return out;
}

}  // namespace morvale
