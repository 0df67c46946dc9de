#pragma once

// Between transcript lines and stored lines, and the texts a stored conversation is shown or saved
// as. GBK in and out, as the model.

#include <string>
#include <string_view>

#include "history/history_store.h"
#include "session/transcript.h"

namespace morvale {

// A transcript line as stored: its kind, writer, time and plain text taken from the line's markup;
// a line in no known markup is kept as a notice, its plain text taken from the whole line.
LineRecord LineFromTranscript(std::string_view html, DateTime fallbackTime);

// What of a line is stored: a line in the transcript's own entry markup is stored as its message
// (or notice text) alone when the entry comes back byte for byte from that, its kind, writer and
// time (the frame is most of a short message's size); any other line whole.
// When the message is just its plain text escaped (most are), not even that is stored twice.
enum class LineForm : int { Whole = 0, Framed = 1, FramedPlain = 2 };
struct StoredLineHtml {
    std::string html;
    LineForm form = LineForm::Whole;
};
StoredLineHtml CompactLine(const LineRecord& line);
// The transcript line again from what was stored.
std::string ExpandLine(const LineRecord& line, std::string_view stored, LineForm form);

// The notice put in front of the text brought back from the store after a restart; never stored.
std::string RestoredNoticeFragment();

// The collapsed heading of an earlier conversation: "上次对话 2026-12-01 10:30 · 张三 · 6 条".
std::string EarlierChatHeading(const StoredConversation& conversation);

// Puts a line for each earlier conversation (the EarlierChatHeading in the notice markup), and a rule
// after them, in front of a transcript's pieces.
void PrependEarlierChats(TranscriptText& transcript, const std::vector<StoredConversation>& earlier);

// The stored lines as the transcript shows them (each followed by CR LF), for a document view.
std::string ConversationTranscript(const StoredConversation& conversation);

// The file name the export of a chat suggests: the visitor's name (VisitorName) and the chat's
// date, "访客[10.4.0.1]_2026-12-14.html"; characters no file name may hold become "_".
std::string ExportFileName(std::string_view visitorName, DateTime chatStart);

// A whole conversation as a file the operator keeps: a UTF-8 HTML document (the lines' markup, which
// the caller has made safe, in a page of its own with the conversation's facts) or UTF-8 plain text.
std::string ConversationHtmlDocument(const StoredConversation& conversation, std::string_view safeBodyHtml);
std::string ConversationPlainText(const StoredConversation& conversation);

}  // namespace morvale
