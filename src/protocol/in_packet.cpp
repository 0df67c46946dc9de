/*
 * Turns frame payloads into the InPacket subclasses and maps each PacketKind to its name and
 * source. A wire constructor hands the reader to the base, which copies seq, length and the whole
 * payload into body. Most then call SplitFields and read fields by number. A failed conversion
 * only records the first message in the reader and yields 0 or empty, so every constructor runs to
 * its end. Packets made by the workers use the kind-only base constructor. Allocation of every
 * packet goes through the class's operator new and delete into packet blocks.
 */
#include "protocol/in_packet.h"

#include <charconv>
#include <limits>
#include <utility>

#include "core/log.h"
#include "core/text_utils.h"
#include "protocol/packet_blocks.h"

namespace morvale {

namespace {

// Decimal text with an optional sign and nothing else, within the range of T.
template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
    // from_chars takes a '-' but no '+', so the plus is stripped here. A digit must follow it:
    // "+42" gives 42, while "+" and "+-1" are rejected instead of reading as -1.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    T value{};
    // Empty text fails here with invalid_argument, so a missing field is an error for Int and
    // Time. A value outside T, such as "2147483648" for int32, gives result_out_of_range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text: "12a" parses 12 but stops short, so it is refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "'text'" followed by what is wrong with it, the form conversion errors are reported in.
std::string Quoted(std::string_view text, std::string_view complaint) {
    std::string message;
    // The 2 covers the quotes. Example: text "x1" with " is not a valid integer value" gives "'x1'
    // is not a valid integer value".
    message.reserve(text.size() + complaint.size() + 2);
    message.append(1, '\'').append(text).append(1, '\'').append(complaint);
    return message;
}

}  // namespace

// clang-format off
PacketKindRow KindRow(PacketKind kind) {
    using enum PacketSource;
    switch (kind) {
        case DOWN_OPERATION_TIMEOUT: return {"DOWN_OPERATION_TIMEOUT", Worker};
        case DOWN_UNKNOWN_PACKET: return {"DOWN_UNKNOWN_PACKET", Parser};
        case OP_MUSTRELOGIN: return {"OP_MUSTRELOGIN", Service};
        case DOWN_CHECKSITE: return {"DOWN_CHECKSITE", Service};
        case DOWN_REGSITE: return {"DOWN_REGSITE", Service};
        case DOWN_LOGINSERVER: return {"DOWN_LOGINSERVER", Service};
        case DOWN_LOGIN: return {"DOWN_LOGIN", Service};
        case DOWN_VISITOR_ADD: return {"DOWN_VISITOR_ADD", Service};
        case DOWN_VISITOR_CHANGE_PAGE: return {"DOWN_VISITOR_CHANGE_PAGE", Service};
        case DOWN_VISITOR_CALL: return {"DOWN_VISITOR_CALL", Service};
        case DOWN_VISITOR_CHAT: return {"DOWN_VISITOR_CHAT", Service};
        case DOWN_VISITOR_LEFT: return {"DOWN_VISITOR_LEFT", Service};
        case DOWN_VISITOR_MSG: return {"DOWN_VISITOR_MSG", Service};
        case DOWN_VISITOR_ENDCHAT: return {"DOWN_VISITOR_ENDCHAT", Service};
        case DOWN_VISITOR_ALL: return {"DOWN_VISITOR_ALL", Service};
        case DOWN_FAQ_CHANGED: return {"DOWN_FAQ_CHANGED", Service};
        case DOWN_FAQ_UPOK: return {"DOWN_FAQ_UPOK", Service};
        case DOWN_FILE_DOWNLOAED: return {"DOWN_FILE_DOWNLOAED", Worker};
        case DOWN_OP_LOGIN: return {"DOWN_OP_LOGIN", Service};
        case DOWN_VISITOR_PREMSG: return {"DOWN_VISITOR_PREMSG", Service};
        case DOWN_VISITOR_GUEST: return {"DOWN_VISITOR_GUEST", Service};
        case DOWN_VISITOR_CHAT_CONTENT: return {"DOWN_VISITOR_CHAT_CONTENT", Service};
        case DOWN_VISITOR_ENDCALL: return {"DOWN_VISITOR_ENDCALL", Service};
        case DOWN_LEAVEMSG_COUNT: return {"DOWN_LEAVEMSG_COUNT", Service};
        case DOWN_VISITOR_TRANSFER: return {"DOWN_VISITOR_TRANSFER", Service};
        case DOWN_MSG_RECEIPT: return {"DOWN_MSG_RECEIPT", Service};
        case DOWN_REQUEST_RETRY: return {"DOWN_REQUEST_RETRY", Worker};
        case DOWN_REQUEST_ANSWERED: return {"DOWN_REQUEST_ANSWERED", Worker};
    }
    // Reached only for a number that is no enumerator, such as a cast 105: empty name and the
    // default Parser source.
    return {};
}
// clang-format on

PayloadReader::PayloadReader(std::int32_t length, std::int32_t seq, std::string_view payload)
    : length_(length), seq_(seq), payload_(payload) {}

void PayloadReader::SplitFields() {
    // Reset first, so splitting twice does not stack fields.
    count_ = 0;
    if (payload_.empty()) return;
    std::size_t from = 0;
    while (true) {
        std::size_t at = payload_.find('\x06', from);
        // For the last field the length is npos, which takes the rest. Example: "a\x06\x06b\x06"
        // gives "a", "", "b", "" with count_ 4.
        std::string_view field = payload_.substr(from, at == std::string_view::npos ? at : at - from);
        // Fields past kMaxFields are counted but not stored, so FieldCount can exceed 16 while
        // View returns empty for them.
        if (count_ < kMaxFields) fields_[count_] = field;
        ++count_;
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
}

void PayloadReader::Fail(std::string message) {
    // Only the first failure is kept; later ones in the same frame are dropped.
    if (!error_) error_ = std::move(message);
}

std::string_view PayloadReader::View(std::size_t n) const {
    // Numbers start at 1, so 0 is out of range. Before SplitFields count_ is 0, so every field
    // reads empty.
    if (n == 0 || n > count_ || n > kMaxFields) return {};
    return fields_[n - 1];
}

std::string PayloadReader::Text(std::size_t n) const { return std::string(View(n)); }

std::int32_t PayloadReader::Int(std::size_t n) {
    std::string_view text = View(n);
    if (auto value = ParseDecimal<std::int32_t>(text)) return *value;
    Fail(Quoted(text, " is not a valid integer value"));
    return 0;
}

PacketTime PayloadReader::Time(std::size_t n) {
    std::string_view text = View(n);
    // Seconds go through int64 and UnixToLocal into a PacketTime. On failure the result is 0, not
    // an empty time.
    if (auto value = ParseDecimal<std::int64_t>(text)) return UnixToLocal(*value);
    Fail(Quoted(text, " is not a valid integer value"));
    return 0;
}

// Anything but exactly "1" is false, including "01" and a missing field, and no error is recorded.
bool PayloadReader::Flag(std::size_t n) const { return View(n) == "1"; }

std::string PayloadReader::UrlDecoded(std::size_t n) {
    std::string_view text = View(n);
    // On success the decoded string is moved out of the optional rather than copied.
    if (auto decoded = UrlDecode(text)) return std::move(*decoded);
    Fail(Quoted(text, " is not a valid percent-encoded text"));
    return {};
}

void* InPacket::operator new(std::size_t size) { return AllocatePacketBlock(size); }

void InPacket::operator delete(void* block, std::size_t size) noexcept { FreePacketBlock(block, size); }

InPacket::InPacket(PacketKind kind, const PayloadReader& in)
    : kind(kind), seq(in.seq()), length(in.length()), body(in.payload()) {}

InTimeoutPacket::InTimeoutPacket(std::unique_ptr<OutPacket> request, std::string reason)
    : InPacket(DOWN_OPERATION_TIMEOUT), request(std::move(request)), reason(std::move(reason)) {}

InRequestProgressPacket::InRequestProgressPacket(PacketKind kind, const OutPacket& request,
                                                 std::string reason)
    : InPacket(kind), requestKind(request.requestKind), serial(request.serial), reason(std::move(reason)) {}

InDownFilePacket::InDownFilePacket(bool ok, std::unique_ptr<OutPacket> request)
    : InPacket(DOWN_FILE_DOWNLOAED), ok(ok), request(std::move(request)) {}

// No fields are read; the packet carries only the base members.
InUnknownPacket::InUnknownPacket(PayloadReader& in) : InPacket(DOWN_UNKNOWN_PACKET, in) {}

InOpMustReLoginPacket::InOpMustReLoginPacket(PayloadReader& in) : InPacket(OP_MUSTRELOGIN, in) {}

// The whole payload is compared, with no splitting: "1" gives true, and "1\x06" gives false.
InCheckSitePacket::InCheckSitePacket(PayloadReader& in) : InPacket(DOWN_CHECKSITE, in), ok(body == "1") {}

InRegSitePacket::InRegSitePacket(PayloadReader& in) : InPacket(DOWN_REGSITE, in), ok(body == "1") {}

InLoginServerPacket::InLoginServerPacket(PayloadReader& in) : InPacket(DOWN_LOGINSERVER, in) {
    // Example: a 7-byte body gives ok false and serverUrl "0", while an 8-byte body is kept as the
    // URL.
    ok = body.size() >= 8;
    serverUrl = ok ? body : "0";
}

InLoginPacket::InLoginPacket(PayloadReader& in) : InPacket(DOWN_LOGIN, in) {
    in.SplitFields();
    // The flag picks the layout: fields 2 and 3 are session identifiers when set, error text and
    // link when not.
    ok = in.Flag(1);
    if (ok) {
        sessionId = in.Text(2);
        aspId = in.Text(3);
        site = in.Text(4);
        opid = in.Text(5);
        oplogin = in.Text(6);
        opname = in.Text(7);
        isAdmin = in.Flag(8);
        faqUrl = in.Text(9);
        leaveMsgCount = in.Int(10);
        pushInterval = in.Int(11);
        // Guarded because Int fails on a missing field: an 11-field reply keeps maxFileBytes at 0
        // and is not marked failed.
        if (in.FieldCount() >= 12) maxFileBytes = in.Int(12);
    } else {
        errorText = in.Text(2);
        errorLink = in.Text(3);
    }
}

InMsgReceiptPacket::InMsgReceiptPacket(PayloadReader& in) : InPacket(DOWN_MSG_RECEIPT, in) {
    in.SplitFields();
    key = in.Text(1);
    kept = in.Flag(2);
    reason = in.Text(3);
}

InOpLoginPacket::InOpLoginPacket(PayloadReader& in) : InPacket(DOWN_OP_LOGIN, in) {
    in.SplitFields();
    opid = in.Text(1);
    sessionId = in.Text(2);
    loginTime = in.Time(3);
}

InVisitorAllPacket::InVisitorAllPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_ALL, in) {
    in.SplitFields();
    xml = in.Text(1);
}

InVisitorAddPacket::InVisitorAddPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_ADD, in) {
    in.SplitFields();
    vid = in.Text(1);
    ip = in.Text(2);
    time = in.Time(3);
    guestId = in.Text(4);
    guestName = in.Text(5);
    location = in.Text(6);
    pageTitle = in.Text(7);
    pageUrl = in.Text(8);
    referUrl = in.Text(9);
    keyname = in.Text(10);
    keyvalue = in.Text(11);
}

InVisitorChangePagePacket::InVisitorChangePagePacket(PayloadReader& in)
    : InPacket(DOWN_VISITOR_CHANGE_PAGE, in) {
    in.SplitFields();
    vid = in.Text(1);
    time = in.Time(2);
    pageUrl = in.Text(3);
    pageTitle = in.Text(4);
}

InVisitorLeftPacket::InVisitorLeftPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_LEFT, in) {
    in.SplitFields();
    vids = in.Text(1);
    time = in.Time(2);
}

InVisitorCallPacket::InVisitorCallPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_CALL, in) {
    in.SplitFields();
    callType = in.Int(1);
    text2 = in.Text(2);
    vid = in.Text(3);
    callId = in.Text(4);
    // callType picks the layout from field 5 on. Example: field 5 is guestId for type 1 and rid
    // for any other. A failed Int leaves callType 0 and takes the second layout, with the error
    // recorded.
    if (callType == 1) {
        guestId = in.Text(5);
        rid = in.Text(6);
        time = in.Time(7);
        guestName = in.Text(8);
        callText = in.Text(9);
    } else {
        rid = in.Text(5);
        time = in.Time(6);
        opid = in.Text(7);
        opname = in.Text(8);
    }
}

InVisitorEndCallPacket::InVisitorEndCallPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_ENDCALL, in) {
    in.SplitFields();
    text1 = in.Text(1);
    callId = in.Text(2);
    time = in.Time(3);
}

InVisitorChatPacket::InVisitorChatPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_CHAT, in) {
    in.SplitFields();
    vid = in.Text(1);
    time = in.Time(2);
    rid = in.Text(3);
    opid = in.Text(4);
    oplogin = in.Text(5);
    opname = in.Text(6);
    text7 = in.Text(7);
    text8 = in.Text(8);
    text9 = in.Text(9);
}

InVisitorTransferPacket::InVisitorTransferPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_TRANSFER, in) {
    in.SplitFields();
    vid = in.Text(1);
    rid = in.Text(2);
    opid = in.Text(3);
    oplogin = in.Text(4);
    opname = in.Text(5);
    time = in.Time(6);
    transcript = in.Text(7);
}

InVisitorChatContentPacket::InVisitorChatContentPacket(PayloadReader& in)
    : InPacket(DOWN_VISITOR_CHAT_CONTENT, in) {
    in.SplitFields();
    text1 = in.Text(1);
    text2 = in.Text(2);
    chatKey = in.Text(3);
    // A truncated escape records an error and leaves transcript empty; the time in field 5 is
    // still read.
    transcript = in.UrlDecoded(4);
    time = in.Time(5);
}

InVisitorPreMsgPacket::InVisitorPreMsgPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_PREMSG, in) {
    in.SplitFields();
    vid = in.Text(1);
    time = in.Time(2);
    preview = in.Text(3);
}

InVisitorMsgPacket::InVisitorMsgPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_MSG, in) {
    LogLine("InPacket", 2, "    InVisitorMsgPacket");
    in.SplitFields();
    vid = in.Text(1);
    time = in.Time(2);
    plain = in.Int(3);
    // A non-zero plain escapes field 4 straight from its view without copying it first; otherwise
    // the field is kept as sent.
    msg = plain != 0 ? XmlEscapeText(in.View(4)) : in.Text(4);
}

InVisitorEndChatPacket::InVisitorEndChatPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_ENDCHAT, in) {
    in.SplitFields();
    vid = in.Text(1);
    time = in.Time(2);
}

InVisitorGuestPacket::InVisitorGuestPacket(PayloadReader& in) : InPacket(DOWN_VISITOR_GUEST, in) {
    in.SplitFields();
    guestId = in.Text(1);
    guestName = in.Text(2);
}

InFAQXmlPacket::InFAQXmlPacket(PayloadReader& in) : InPacket(DOWN_FAQ_CHANGED, in) {
    in.SplitFields();
    faqUrl = in.Text(1);
}

// No fields are read; the packet carries only the base members.
InFAQUpOKPacket::InFAQUpOKPacket(PayloadReader& in) : InPacket(DOWN_FAQ_UPOK, in) {}

InLeaveMsgPacket::InLeaveMsgPacket(PayloadReader& in) : InPacket(DOWN_LEAVEMSG_COUNT, in) {
    in.SplitFields();
    // A missing or non-numeric count records an error and leaves count at 0.
    count = in.Int(1);
}

}  // namespace morvale
