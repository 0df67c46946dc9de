#pragma once

// The HTML fragments a chat transcript is made of (ChatSession::content), in the markup the chat
// page's style sheet expects: visitor messages ('outMsg'), the operator's own ('inMsg') and notices
// ('evtMsg').

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_utils.h"
#include "session/model.h"

namespace morvale {

// guestName + "[" + area + "]" when a name is noted, else "访客[" + ip + "]", as plain text.
std::string VisitorName(const Visitor& visitor);
// VisitorName HTML-escaped, since every part comes from the visitor's side.
std::string DisplayName(const Visitor& visitor);

// A visitor's message, inserted as the service sends it, stamped with the time it is applied.
std::string VisitorMessageFragment(const Visitor& visitor, std::string_view msg, DateTime now);

// The operator's own message or file notice (body is HTML).
std::string OwnMessageFragment(std::string_view opName, std::string_view body, DateTime now);

// The notice after a message the service did not confirm; msg is the message as it was sent. Its
// wrapping division element is left out of the quotation.
std::string FailedSendFragment(std::string_view msg);

// The notice after a message the service refused for good: the message, why (plain text), and how to
// send it again (the chat pane's "重发").
std::string RefusedSendFragment(std::string_view msg, std::string_view reason);
// The notice after a file the service did not take; `name` and `reason` are plain text.
std::string FileRefusedFragment(std::string_view name, std::string_view reason);

// A line of the workbench's own about the chat (the visitor left, the chat ended, was accepted or
// transferred), in the notice style, stamped on the service's clock. Never sent anywhere. `text` is
// HTML.
std::string NoticeFragment(std::string_view text, DateTime now);
// Appends such a line, stamped now, to the chat's transcript.
void AddNotice(ChatSession& chat, std::string_view text);

// Whether a transcript line is a notice (the workbench's own lines and the failed-send notices).
bool IsNoticeLine(std::string_view line);

// Takes the service's copy of a transcript (a transfer, or a colleague's chat being followed) without
// changing what was already shown: when the lines already held, notices aside, begin the service's
// copy (compared without their time stamps, which the two sides take a moment apart, and a sent
// file by its name, which the service writes as a link), only the new lines are added after them;
// otherwise the service's copy replaces them. Gives the positions in `content` of the lines it did
// not hold before (in the second case, the service's lines that match none of the lines held).
std::vector<std::size_t> MergeServiceTranscript(std::vector<std::string>& content,
                                                std::vector<std::string> incoming);

// What the chat view shows for a visitor: each earlier session's lines, each followed by CR LF, then
// "<hr/>"; then the current session's lines the same way. Empty without a current session.
std::string ChatTranscript(const Visitor& visitor);

// ChatTranscript's text and where each of its pieces ends: every line, every line break after it and
// every "<hr/>" is a piece of its own, so that a view can show each line apart from the others (a
// message may hold line breaks itself, so the text alone does not tell where its lines end).
struct TranscriptText {
    std::string text;
    std::vector<std::size_t> pieceEnds;
};
TranscriptText ChatTranscriptPieces(const Visitor& visitor);

// The operator's message line as shown while it waits to reach the service: a note after its time
// stamp. Any other line comes back as it is.
std::string UnconfirmedLine(std::string_view line);
// Shows each piece of the transcript that is one of `lines` as its UnconfirmedLine.
void MarkUnconfirmed(TranscriptText& transcript, const std::vector<std::string>& lines);

// A transcript line in the markup above, taken apart: the workbench's own frame (the kind of entry,
// the writer's name, the time stamp) and the message or notice text inside it. Slices of the line.
struct TranscriptEntry {
    enum Kind { VisitorMessage, OwnMessage, Notice } kind = Notice;
    std::string_view name;  // messages: the writer's name, HTML
    std::string_view time;  // "yyyy-mm-dd hh:nn:ss"; empty for a notice without one
    std::string_view body;  // the message, or the notice's text after "【通知】", HTML
};
// The parts of a line that is exactly one entry in the markup above; none for any other line.
std::optional<TranscriptEntry> ParseTranscriptEntry(std::string_view line);

// A transcript text cut into lines at CR LF, LF or CR (a final line break ends the last line).
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace morvale
