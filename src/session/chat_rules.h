#pragma once

// What the operator may do with a visitor's chat, decided in one place for the workbench and the
// headless client: each check says yes, or no with the words to show the operator. And the requests
// every operator session starts with once it is signed in.

#include <string>
#include <string_view>
#include <vector>

#include "session/model.h"

namespace morvale {

class Client;

struct ActionCheck {
    enum Outcome {
        kAllowed,
        kForbidden,    // the visitor is in a state that rules the action out: worth telling the operator
        kNothingToDo,  // no request or chat to act on: a window may just ignore the click
    };
    Outcome outcome = kNothingToDo;
    std::string message;  // why not (GBK); empty when allowed
    explicit operator bool() const { return outcome == kAllowed; }
};

// The signed-in operator's id; empty before a sign-in.
std::string_view OwnOpId(const Client& client);

// A visitor asking for a chat, or a transfer offered, with its chat record.
ActionCheck CanAccept(const Visitor& visitor);
// A request this operator could take: a visitor asking for a chat, or a transfer offered to `opId`
// (never to an empty id), with its chat record.
bool WaitsForOperator(const Visitor& visitor, std::string_view opId);
// How many visitors wait for this operator so.
int WaitingCount(const VisitorList& visitors, std::string_view opId);
// Those requests, the one waiting longest first. The service stamps whole seconds and puts the newest
// visitor first: of two requests of the same second, the one further down the list came first.
std::vector<Visitor*> WaitingRequests(const VisitorList& visitors, std::string_view opId);

// The operator's own open chat: the visitor has a chat record, is in vsChatMine and the chat's
// operator is `opId` (never an empty id).
bool IsMyOpenChat(const Visitor& visitor, std::string_view opId);
// Those chats, in list order.
std::vector<Visitor*> MyOpenChats(const VisitorList& visitors, std::string_view opId);
// The visitor `vid` while its chat is one of those; null otherwise (records may have been replaced
// since the id was taken).
Visitor* FindMyOpenChat(const VisitorList& visitors, std::string_view vid, std::string_view opId);

// Only a visitor who is browsing, or whose chat has ended, can be asked (invite) or drawn (force)
// into a chat.
ActionCheck CanInvite(const Visitor& visitor);
ActionCheck CanForce(const Visitor& visitor);
// Only the operator's own chat can be closed.
ActionCheck CanClose(const Visitor& visitor);

// After the sign-in: the keep-alive, the reply library and the visitor list.
void StartOperatorSession(Client& client);

}  // namespace morvale
