#pragma once

// What Client tells its listeners ("windows"): one CallbackInfo per callback, delivered synchronously
// on the owner thread to every registered listener in registration order. The record, and an event
// passed as its data, are valid only during the call; Visitor records stay valid until the next
// CbcVisitorAll has been handled by every listener.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvale {

class InPacket;
class InCheckSitePacket;
class InRegSitePacket;
class InLoginServerPacket;
class InLoginPacket;
struct Visitor;

// The callback codes. Their names are the protocol's own; `using enum` lets code name them
// unqualified, while a code stays a type of its own and a switch that misses one does not compile.
enum class CallbackCode : int {
    CbcShowMessage = 2,
    CbcOpMustReLogin = 3,
    CbcCheckSite = 4,
    CbcRegSite = 5,
    CbcLoginServer = 6,
    CbcLogin = 7,
    CbcOtherMeLogin = 8,
    CbcLeaveMsgCount = 10,
    CbcVisitorAll = 11,
    CbcVisitorAdd = 12,
    CbcVisitorChangePage = 13,
    CbcVisitorEndCall = 14,
    CbcVisitorCall = 15,
    CbcVisitorChat = 16,
    CbcVisitorChatContent = 17,
    CbcVisitorEndChat = 18,
    CbcVisitorLeft = 19,
    CbcVisitorPreMsg = 20,
    CbcVisitorMsg = 21,
    CbcMsgSendFailed = 23,
    CbcFileDownloaded = 26,
    CbcFAQUpOK = 28,
    CbcVisitorGuest = 29,
    // The reply library's upload failed (status 1): the editor says so instead of waiting on.
    CbcFAQUpFailed = 30,
    // Whether the service answers changed (status 1: a request went unanswered; 0: one was answered
    // again): the connection state and the messages not yet confirmed are shown anew.
    CbcLinkState = 31,
    // An operator's message the service did not take waits in the outbox and goes out again when the
    // service answers (the visitor whose chat it is).
    CbcMsgQueued = 32,
    // A message that had waited reached the service after all (the visitor).
    CbcMsgSent = 33,
    // A file the service did not take (the visitor): the transcript says so and why.
    CbcFileSendFailed = 34,
};
using enum CallbackCode;

// What a callback carries: nothing, a visitor, the visitors who left, a text to show, or the reply
// that answered a request. The order is that of the alternatives of CallbackData.
enum class CallbackCarries { Nothing, Visitor, LeftVisitors, Text, CheckSite, RegSite, LoginServer, Login };

using CallbackData = std::variant<std::monostate, Visitor*, const std::vector<Visitor*>*, const std::string*,
                                  const InCheckSitePacket*, const InRegSitePacket*,
                                  const InLoginServerPacket*, const InLoginPacket*>;

struct CallbackRow {
    std::string_view name;  // "CbcVisitorMsg"
    CallbackCarries carries = CallbackCarries::Nothing;
};

// The table of callback codes, one row each: the name, and what the code carries when it carries
// anything (a time-out carries nothing). An empty name for a number that is no code.
CallbackRow CodeRow(CallbackCode code);
std::string_view CallbackName(CallbackCode code);

struct CallbackInfo {
    CallbackCode code = CbcShowMessage;
    CallbackData data;
    int status = 0;  // 0: a reply or event arrived; 1: the request timed out

    // The data is nothing or what the table says the code carries.
    bool Fits() const;

    // The data read as what it is (null when it is something else).
    Visitor* visitor() const;
    const std::vector<Visitor*>* leftList() const;  // CbcVisitorLeft
    const std::string* text() const;                // CbcShowMessage
    // The reply of CbcCheckSite, CbcRegSite, CbcLoginServer or CbcLogin, as the event it is, or as
    // the reply class it is (InLoginPacket ...).
    const InPacket* packet() const;
    template <typename Reply>
    const Reply* reply() const {
        const Reply* const* held = std::get_if<const Reply*>(&data);
        return held != nullptr ? *held : nullptr;
    }
};

// A receiver of callbacks (a window of the workbench, the headless runner).
class ClientListener {
  public:
    virtual ~ClientListener() = default;
    virtual void OnClientCallback(const CallbackInfo& info) = 0;
};

}  // namespace morvale
