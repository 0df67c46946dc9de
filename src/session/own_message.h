#pragma once

// The operator's own side of a chat: what may be written to, and sending a message or a file with
// its transcript entry (appended before the request goes out, so the transcript shows it at once).

#include <string>
#include <string_view>

#include "session/model.h"

namespace morvale {

class Client;

enum class OwnSendResult {
    Sent,
    Empty,    // nothing to send ("" or "0", the editor without a document)
    NotMine,  // "未与您对话，不能发消息"
    Queued,   // re-logging: the line is in the transcript and waits in the outbox for the next sign-in
    Refused,  // a file that cannot be sent; `error` says why
};

struct OwnSend {
    OwnSendResult result = OwnSendResult::Empty;
    std::string fragment;  // the transcript entry appended, when sent
    std::string error;     // why a file was refused (GBK)
};

// Sends the HTML typed by the operator: line breaks CR LF removed, links opened in a new window,
// the 'inMsg' entry appended to the chat's transcript, then the message request.
OwnSend SendOwnMessage(Client& client, Visitor& visitor, std::string_view html, bool relogging);

// Sends a file into the operator's own open chat and appends its "发送文件" entry, naming the file by the
// name (no folder) of shownPath (GBK) when given, else of path; NotMine otherwise, Refused (and no
// entry) when the file cannot be sent. With removeWhenDone the file is the client's to delete after
// its upload (and is deleted at once when nothing is sent).
OwnSend SendOwnFile(Client& client, Visitor& visitor, std::string_view path, std::string_view shownPath = {},
                    bool removeWhenDone = false);

}  // namespace morvale
