/*
 * Maps each callback code to its printable name and to the kind of data it carries, and gives
 * CallbackInfo typed reads of its variant. A compile-time check ties the order of CallbackCarries
 * to the alternatives of CallbackData. Because of that check, a carries value cast to size_t is
 * the variant index that Fits compares with data.index(). The accessors use get_if, so asking for
 * the wrong kind gives null instead of throwing.
 */
#include "session/callback.h"

#include "protocol/in_packet.h"

namespace morvale {

namespace {

// True when the alternative at the position numbered by `carries` is exactly `Data`; for example,
// Holds<Text, const std::string*> looks at index 3.
template <CallbackCarries carries, typename Data>
constexpr bool Holds() {
    return std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(carries), CallbackData>, Data>;
}
// Compilation stops if an enumerator and its alternative drift apart; the size check pins the
// variant at 8 alternatives, so a new one must also be named here.
static_assert(Holds<CallbackCarries::Nothing, std::monostate>() &&
              Holds<CallbackCarries::Visitor, Visitor*>() &&
              Holds<CallbackCarries::LeftVisitors, const std::vector<Visitor*>*>() &&
              Holds<CallbackCarries::Text, const std::string*>() &&
              Holds<CallbackCarries::CheckSite, const InCheckSitePacket*>() &&
              Holds<CallbackCarries::RegSite, const InRegSitePacket*>() &&
              Holds<CallbackCarries::LoginServer, const InLoginServerPacket*>() &&
              Holds<CallbackCarries::Login, const InLoginPacket*>() &&
              std::variant_size_v<CallbackData> == 8);

}  // namespace

// clang-format off
CallbackRow CodeRow(CallbackCode code) {
    using enum CallbackCarries;
    // There is no default case, so a value outside the enum leaves the switch and falls to the
    // empty row below.
    switch (code) {
        case CbcShowMessage: return {"CbcShowMessage", Text};
        case CbcOpMustReLogin: return {"CbcOpMustReLogin", Nothing};
        case CbcCheckSite: return {"CbcCheckSite", CheckSite};
        case CbcRegSite: return {"CbcRegSite", RegSite};
        case CbcLoginServer: return {"CbcLoginServer", LoginServer};
        case CbcLogin: return {"CbcLogin", Login};
        case CbcOtherMeLogin: return {"CbcOtherMeLogin", Nothing};
        case CbcLeaveMsgCount: return {"CbcLeaveMsgCount", Nothing};
        case CbcVisitorAll: return {"CbcVisitorAll", Nothing};
        case CbcVisitorAdd: return {"CbcVisitorAdd", Visitor};
        case CbcVisitorChangePage: return {"CbcVisitorChangePage", Visitor};
        case CbcVisitorEndCall: return {"CbcVisitorEndCall", Visitor};
        case CbcVisitorCall: return {"CbcVisitorCall", Visitor};
        case CbcVisitorChat: return {"CbcVisitorChat", Visitor};
        case CbcVisitorChatContent: return {"CbcVisitorChatContent", Visitor};
        case CbcVisitorEndChat: return {"CbcVisitorEndChat", Visitor};
        case CbcVisitorLeft: return {"CbcVisitorLeft", LeftVisitors};
        case CbcVisitorPreMsg: return {"CbcVisitorPreMsg", Visitor};
        case CbcVisitorMsg: return {"CbcVisitorMsg", Visitor};
        case CbcMsgSendFailed: return {"CbcMsgSendFailed", Visitor};
        case CbcFileDownloaded: return {"CbcFileDownloaded", Nothing};
        case CbcFAQUpOK: return {"CbcFAQUpOK", Nothing};
        case CbcVisitorGuest: return {"CbcVisitorGuest", Visitor};
        case CbcFAQUpFailed: return {"CbcFAQUpFailed", Nothing};
        case CbcLinkState: return {"CbcLinkState", Nothing};
        case CbcMsgQueued: return {"CbcMsgQueued", Visitor};
        case CbcMsgSent: return {"CbcMsgSent", Visitor};
        case CbcFileSendFailed: return {"CbcFileSendFailed", Visitor};
    }
    // A number cast to CallbackCode that names no enumerator gets an empty name with Nothing as
    // carries, so CallbackName gives an empty view for it.
    return {};
}
// clang-format on

std::string_view CallbackName(CallbackCode code) { return CodeRow(code).name; }

// Index 0 (monostate) fits any code, as a time-out carries nothing. Otherwise the index must equal
// carries: CbcVisitorLeft carries LeftVisitors, which is 2, so data must hold const
// std::vector<Visitor*>*.
bool CallbackInfo::Fits() const {
    return data.index() == 0 || data.index() == static_cast<std::size_t>(CodeRow(code).carries);
}

Visitor* CallbackInfo::visitor() const {
    // get_if gives null when another alternative is active; a stored Visitor* that is itself null
    // is returned as it is.
    Visitor* const* held = std::get_if<Visitor*>(&data);
    return held != nullptr ? *held : nullptr;
}

const std::vector<Visitor*>* CallbackInfo::leftList() const {
    const auto* held = std::get_if<const std::vector<Visitor*>*>(&data);
    return held != nullptr ? *held : nullptr;
}

const std::string* CallbackInfo::text() const {
    const std::string* const* held = std::get_if<const std::string*>(&data);
    return held != nullptr ? *held : nullptr;
}

// At most one reply alternative can be active, and each is tried in turn. Returning them as const
// InPacket* needs each reply class to convert to InPacket. Monostate, a visitor or a text gives
// null.
const InPacket* CallbackInfo::packet() const {
    if (const auto* p = reply<InCheckSitePacket>()) return p;
    if (const auto* p = reply<InRegSitePacket>()) return p;
    if (const auto* p = reply<InLoginServerPacket>()) return p;
    return reply<InLoginPacket>();
}

}  // namespace morvale
