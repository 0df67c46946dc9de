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

// A visitor asking for a chat, or a transfer offered, with its chat record.
ActionCheck CanAccept(const Visitor& visitor);
// A request this operator could take: a visitor asking for a chat, or a transfer offered to `opId`.
bool WaitsForOperator(const Visitor& visitor, std::string_view opId);
// Those requests, the one waiting longest first. The service stamps whole seconds and puts the newest
// visitor first: of two requests of the same second, the one further down the list came first.
std::vector<Visitor*> WaitingRequests(const VisitorList& visitors, std::string_view opId);

// Only a visitor who is browsing, or whose chat has ended, can be asked (invite) or drawn (force)
// into a chat.
ActionCheck CanInvite(const Visitor& visitor);
ActionCheck CanForce(const Visitor& visitor);
// Only the operator's own chat can be closed.
ActionCheck CanClose(const Visitor& visitor);

// After the sign-in: the keep-alive, the reply library and the visitor list.
void StartOperatorSession(Client& client);

}  // namespace morvale
