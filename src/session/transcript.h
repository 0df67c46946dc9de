#pragma once

// The HTML fragments a chat transcript is made of (ChatSession::content), in the markup the chat
// page's style sheet expects: visitor messages ('outMsg'), the operator's own ('inMsg') and notices
// ('evtMsg').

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
// copy (compared without their time stamps, which the two sides take a moment apart), only the new
// lines are added after them; otherwise the service's copy replaces them.
void MergeServiceTranscript(std::vector<std::string>& content, std::vector<std::string> incoming);

// What the chat view shows for a visitor: each earlier session's lines, each followed by CR LF, then
// "<hr/>"; then the current session's lines the same way. Empty without a current session.
std::string ChatTranscript(const Visitor& visitor);

// A transcript text cut into lines at CR LF, LF or CR (a final line break ends the last line).
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace morvale
