/*
 * Converts between transcript lines and stored LineRecords, and renders stored conversations as
 * headings, transcript text, HTML documents, plain text and export file names. CompactLine picks a
 * stored form by calling ExpandLine and keeping a form only if the rebuild equals the original, so
 * the two must change together. Text stays GBK throughout and is turned into UTF-8 only in the
 * HTML document and plain-text outputs.
 */
#include "history/history_text.h"

#include "core/gbk.h"
#include "core/html_text.h"
#include "session/transcript.h"

namespace morvale {

namespace {

// A time of 0 or less gives an empty string, which Facts' add then leaves out.
std::string Stamp(DateTime t) { return t > 0 ? FormatDateTime("yyyy-mm-dd hh:nn:ss", t) : std::string(); }

// The facts of a conversation, one "name: value" per line (GBK).
std::string Facts(const ConversationRecord& r, std::string_view lineEnd) {
    std::string out;
    // Empty values add no line, so unknown facts leave no trace in the output.
    auto add = [&](std::string_view name, const std::string& value) {
        if (!value.empty()) out += std::string(name) + ": " + value + std::string(lineEnd);
    };
    // With no guest name the visitor id is shown instead.
    add("访客", r.guestName.empty() ? r.vid : r.guestName + " (" + r.guestId + ")");
    add("地区", r.area);
    add("来源页面", r.pageUrl);
    add("来源网址", r.referUrl);
    add("搜索词", r.keyValue);
    add("问题", PlainText(r.question));
    add("开始", Stamp(r.startTime));
    add("结束", Stamp(r.endTime));
    add("客服", r.opName);
    return out;
}

}  // namespace

LineRecord LineFromTranscript(std::string_view html, DateTime fallbackTime) {
    LineRecord line;
    line.html = std::string(html);
    // The fallback time stays when the line is no entry or its time text does not parse.
    line.time = fallbackTime;
    if (const std::optional<TranscriptEntry> entry = ParseTranscriptEntry(html)) {
        line.kind = entry->kind == TranscriptEntry::VisitorMessage ? LineKind::VisitorMessage
                    : entry->kind == TranscriptEntry::OwnMessage   ? LineKind::OwnMessage
                                                                   : LineKind::Notice;
        line.sender = PlainText(entry->name);
        if (const std::optional<DateTime> t = TextToDateTime(entry->time)) line.time = *t;
        line.plain = PlainText(entry->body);
    } else {
        // A line in no known markup keeps the default Notice kind and an empty sender.
        line.plain = PlainText(html);
    }
    return line;
}

std::string ExpandLine(const LineRecord& line, std::string_view stored, LineForm form) {
    if (form == LineForm::Whole) return std::string(stored);
    // FramedPlain stores nothing and rebuilds the body by escaping the plain text; Framed stores
    // the body itself.
    const std::string body = form == LineForm::FramedPlain ? XmlEscapeText(line.plain) : std::string(stored);
    if (line.kind == LineKind::Notice) return NoticeFragment(body, line.time);
    // The replace below assumes OwnMessageFragment's output begins with the inMsg div.
    std::string html = OwnMessageFragment(XmlEscapeText(line.sender), body, line.time);
    // The visitor's entries differ from the operator's by their class alone.
    if (line.kind == LineKind::VisitorMessage)
        html.replace(0, std::string_view("<div class='inMsg'").size(), "<div class='outMsg'");
    return html;
}

StoredLineHtml CompactLine(const LineRecord& line) {
    const std::optional<TranscriptEntry> entry = ParseTranscriptEntry(line.html);
    // Without a time, ExpandLine would rebuild the line with the record's time rather than the
    // entry's own, so such lines are kept whole.
    if (!entry || entry->time.empty()) return {line.html, LineForm::Whole};
    // FramedPlain is tried first since it stores nothing; any form whose rebuild differs by even
    // one byte is rejected.
    for (const LineForm form : {LineForm::FramedPlain, LineForm::Framed}) {
        const std::string stored = form == LineForm::Framed ? std::string(entry->body) : std::string();
        if (ExpandLine(line, stored, form) == line.html) return {stored, form};
    }
    // Neither form reproduces the line exactly, so it is stored whole.
    return {line.html, LineForm::Whole};
}

std::string RestoredNoticeFragment() {
    // Stamped with the current service time when built.
    return NoticeFragment("以上内容恢复自本机的对话记录", ServiceNow());
}

std::string EarlierChatHeading(const StoredConversation& c) {
    std::string text = "上次对话 " + FormatDateTime("yyyy-mm-dd hh:nn", c.info.startTime);
    if (!c.info.opName.empty()) text += " · " + c.info.opName;
    std::size_t messages = 0;
    std::string firstWords;
    for (const LineRecord& line : c.lines) {
        // Notices are neither counted nor used as the preview; the first message with non-empty
        // plain text supplies it.
        if (line.kind == LineKind::Notice) continue;
        ++messages;
        if (firstWords.empty()) firstWords = line.plain;
    }
    text += " · " + std::to_string(messages) + " 条";
    if (!firstWords.empty()) text += " · " + firstWords;
    return text;
}

void PrependEarlierChats(TranscriptText& transcript, const std::vector<StoredConversation>& earlier) {
    if (earlier.empty()) return;
    TranscriptText out;
    auto append = [&out](std::string_view piece) {
        out.text += piece;
        out.pieceEnds.push_back(out.text.size());
    };
    // Oldest first, as a transcript reads.
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
        append(NoticeFragment(XmlEscapeText(EarlierChatHeading(*it)), it->info.startTime));
        append("\r\n");
    }
    append("<hr/>");
    // Each of the old piece ends moves by the prepended length: if the headings and rule take 120
    // bytes, a piece that ended at 40 now ends at 160.
    const std::size_t shift = out.text.size();
    out.text += transcript.text;
    for (std::size_t end : transcript.pieceEnds) out.pieceEnds.push_back(end + shift);
    transcript = std::move(out);
}

std::string ConversationTranscript(const StoredConversation& c) {
    std::string out;
    // Uses each line's full html, not the compacted stored form.
    for (const LineRecord& line : c.lines) out += line.html + "\r\n";
    return out;
}

std::string ConversationHtmlDocument(const StoredConversation& c, std::string_view safeBodyHtml) {
    std::string facts;
    // Each fact line is escaped on its own, so its text cannot form markup in the list.
    for (const std::string& line : SplitLines(Facts(c.info, "\n")))
        facts += "<li>" + HtmlOfPlainText(line) + "</li>";
    for (const std::string& t : c.transfers) facts += "<li>" + HtmlOfPlainText("转接: " + t) + "</li>";
    const std::string title = HtmlOfPlainText("对话 " + Stamp(c.info.startTime));
    // Each GBK part is converted separately, matching the utf-8 charset declared in the head.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + GbkToUtf8(title) +
           "</title></head>\n<body>\n<ul>" + GbkToUtf8(facts) + "</ul>\n<hr/>\n" + GbkToUtf8(safeBodyHtml) +
           "\n</body></html>\n";
}

std::string ConversationPlainText(const StoredConversation& c) {
    std::string out = Facts(c.info, "\n");
    for (const std::string& t : c.transfers) out += "转接: " + t + "\n";
    out += "\n";
    for (const LineRecord& line : c.lines) {
        out += Stamp(line.time);
        if (line.kind == LineKind::Notice) {
            out += " 【通知】 " + line.plain + "\n";
        } else {
            out += " " + line.sender + ": " + line.plain + "\n";
        }
    }
    return GbkToUtf8(out);
}

std::string ExportFileName(std::string_view visitorName, DateTime chatStart) {
    constexpr std::string_view kRefused = "/\\:*?\"<>|";
    std::string name;
    for (std::size_t i = 0; i < visitorName.size(); ++i) {
        const auto byte = static_cast<unsigned char>(visitorName[i]);
        // A GBK lead byte with a following byte is copied as a pair; a lead byte at the very end
        // falls through to the checks below.
        if (byte >= 0x81 && byte <= 0xFE && i + 1 < visitorName.size()) {
            name += visitorName.substr(i, 2);  // a GBK character: its second byte may look like '\\'
            ++i;
        } else if (byte < 0x20 || kRefused.find(static_cast<char>(byte)) != std::string_view::npos) {
            name += '_';
        } else {
            name += static_cast<char>(byte);
        }
    }
    // A name that is empty or only dots becomes "chat", so the file is never named by the date
    // alone or by a directory reference.
    if (name.empty() || name == "." || name == "..") name = "chat";
    return name + "_" + FormatDateTime("yyyy-mm-dd", chatStart) + ".html";
}

}  // namespace morvale
