/*
 * Decides what each visitor-list cell shows and how rows sort, as plain functions of a Visitor. A
 * fixed table gives each column its caption and layout. CellText, CellColour, CellIcon and
 * CellHint turn the record into a cell's text, colour, image and hint. CompareCells orders two
 * visitors in a column. Durations and the chat start are worked out from the record's DateTime
 * values, which count days, against the "now" the caller passes. Sorting follows the same paths:
 * duration and clock columns compare the underlying values, texts shown unchanged are compared in
 * place, and made texts are built first, all through NaturalCompare.
 */
#include "ui/workbench/visitor_columns.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

#include "core/text_utils.h"

namespace morvale::ui {

namespace {

// Keeps a column's caption and layout in one row of kColumns, indexed by column number.
struct ColumnInfo {
    std::string_view caption;
    VisitorColumnLayout layout;
};

// Entry i is column i, so the order must follow the VisitorColumn values. Each layout is {width,
// maxWidth, shown}, where maxWidth 0 means no limit; columns 14 to 18 start hidden.
const std::array<ColumnInfo, kVisitorColumnCount> kColumns = {{
    {"状态", {56, 56, true}},
    {"熟客", {60, 96, true}},
    {"访客IP", {100, 110, true}},
    {"地区", {130, 0, true}},
    {"客服", {96, 160, true}},
    {"关注页面", {150, 0, true}},
    {"来源", {80, 100, true}},
    {"关键词", {100, 0, true}},
    {"来源网址", {150, 0, true}},
    {"浏览时长", {60, 0, true}},
    {"等待时长", {60, 0, true}},
    {"对话时长", {60, 0, true}},
    {"开始对话时间", {80, 0, true}},
    {"页面URL", {340, 0, true}},
    {"咨询问题", {100, 0, false}},
    {"历史对话", {45, 0, false}},
    {"浏览页数", {45, 0, false}},
    {"联系方式", {50, 0, false}},
    {"咨询组", {20, 0, false}},
}};

// Guards every kColumns lookup: out of range gives an empty caption and the default layout.
bool ValidColumn(int column) { return column >= 0 && column < kVisitorColumnCount; }

// Only the two chat states count; calling and transfer are not chatting.
bool Chatting(const Visitor& v) { return v.state == vsChatOther || v.state == vsChatMine; }

// Milliseconds between two set times, rounded, so that whole seconds do not lose one to the binary
// fraction of a day; none when either time is not set (0) or not a number.
std::optional<std::int64_t> SpanMs(DateTime from, DateTime to) {
    if (from == 0 || to == 0 || !std::isfinite(from) || !std::isfinite(to)) return std::nullopt;
    // DateTime counts days, so one day is 86400000 ms, and fabs makes the order of the two times
    // irrelevant. For example, 0.5 days gives 43200000 ms; one second, 1/86400 of a day, is not
    // exact in binary, and llround brings it back to 1000.
    const double ms = std::fabs(to - from) * 86400000.0;
    // Below 2^53 (about 9.007e15) every whole millisecond count is exact in a double; longer spans
    // count as no value.
    if (ms >= 9.0e15) return std::nullopt;
    return std::llround(ms);
}

// The span behind a duration column (9, 10, 11); none when the cell is empty.
std::optional<std::int64_t> DurationMs(const Visitor& v, int column, DateTime now) {
    const ChatSession* chat = v.chat;
    switch (column) {
        case kColStayTime:
            // Stay time runs to leftTime once the visitor has left, else to now; an unset
            // arriveTime gives no value.
            return SpanMs(v.arriveTime, v.state == vsLeft ? v.leftTime : now);
        case kColWaitTime:
            // Wait time exists only while calling with a chat, measured from callTime to now.
            if (v.state != vsCalling || chat == nullptr) return std::nullopt;
            return SpanMs(chat->callTime, now);
        case kColChatTime:
            // No chat time while calling. A running chat counts up to now; any other state with a
            // chat uses startTime to endTime, which is empty while endTime is 0.
            if (chat == nullptr || v.state == vsCalling) return std::nullopt;
            if (Chatting(v)) return SpanMs(chat->startTime, now);
            return SpanMs(chat->startTime, chat->endTime);
        default:
            return std::nullopt;
    }
}

std::string FormatSpan(std::optional<std::int64_t> ms) {
    if (!ms) return {};
    // Whole seconds, truncated: 59999 ms shows as 59 s. The count is capped at UINT_MAX because
    // FormatDuration takes an unsigned value.
    const std::int64_t seconds = *ms / 1000;
    return FormatDuration(seconds > UINT_MAX ? UINT_MAX : static_cast<unsigned>(seconds));
}

// The start time column 12 shows; none when empty.
std::optional<DateTime> ChatStart(const Visitor& v) {
    // While calling or on transfer the start is hidden even if it is set; a startTime of 0 means
    // not set.
    if (v.chat == nullptr || v.state == vsCalling || v.state == vsTransfer || v.chat->startTime == 0)
        return std::nullopt;
    return v.chat->startTime;
}

std::string WithoutHttp(std::string_view url) { return ReplaceAll(url, "http://", ""); }

// Turns a difference of state codes into -1, 0 or 1.
int Sign(std::int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

template <typename T>
int CompareOptional(const std::optional<T>& a, const std::optional<T>& b) {
    // A missing value sorts first: a none against b set gives 0 - 1 = -1, and two missing values
    // tie.
    if (!a || !b) return static_cast<int>(a.has_value()) - static_cast<int>(b.has_value());
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// ASCII only: adding 32 maps 'A' (65) to 'a' (97); bytes 0x80 and above are unchanged.
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Case-insensitive for ASCII letters, digit runs by their number, GBK double-byte characters as whole
// units (a trail byte may look like an ASCII letter and must not be case-folded).
int NaturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        // Digit runs compare as numbers: leading zeros are stripped down to one digit, the shorter
        // run is smaller, and runs of equal length compare digit by digit. "007" against "10"
        // becomes "7" against "10", so -1; "07" against "7" ties and the scan goes on.
        if (IsDigit(ca) && IsDigit(cb)) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && IsDigit(static_cast<unsigned char>(b[ej]))) ++ej;
            std::string_view da = a.substr(i, ei - i), db = b.substr(j, ej - j);
            while (da.size() > 1 && da[0] == '0') da.remove_prefix(1);
            while (db.size() > 1 && db[0] == '0') db.remove_prefix(1);
            if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // A byte of 0x81 or more opens a two-byte unit when another byte follows; a lone lead byte
        // at the end counts as one byte.
        const std::size_t na = (ca >= 0x81 && i + 1 < a.size()) ? 2 : 1;
        const std::size_t nb = (cb >= 0x81 && j + 1 < b.size()) ? 2 : 1;
        // Two single bytes compare case-folded. Any pair with a double-byte unit compares its raw
        // bytes, so a trail byte that looks like a letter is never folded.
        if (na == 1 && nb == 1) {
            if (Lower(ca) != Lower(cb)) return Lower(ca) < Lower(cb) ? -1 : 1;
        } else {
            if (const int c = a.substr(i, na).compare(b.substr(j, nb)); c != 0) return c < 0 ? -1 : 1;
        }
        i += na;
        j += nb;
    }
    // When every unit compared so far is equal, the longer rest sorts after: "ab" comes before
    // "abc".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

std::string_view VisitorColumnCaption(int column) {
    return ValidColumn(column) ? kColumns[static_cast<std::size_t>(column)].caption : std::string_view();
}

VisitorColumnLayout ColumnLayout(int column) {
    return ValidColumn(column) ? kColumns[static_cast<std::size_t>(column)].layout : VisitorColumnLayout{};
}

namespace {

// The columns that show a record's text unchanged, read in place (sorting compares them without
// copying); nothing for the columns whose text is made.
std::optional<std::string_view> ShownAsIs(const Visitor& v, int column) {
    switch (column) {
        case kColGuest:
            // The guest column shows the guest name, falling back to the guest id.
            return v.guestName.empty() ? v.guestId : v.guestName;
        case kColIp:
            return v.ip;
        case kColArea:
            return v.area;
        case kColPageTitle:
            return v.pageTitle;
        case kColKeyName:
            return v.keyName;
        case kColKeyValue:
            return v.keyValue;
        case kColQuestion:
            // Without a chat the question column is empty text rather than no value.
            return v.chat == nullptr ? std::string_view() : std::string_view(v.chat->question);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string CellText(const Visitor& v, int column, DateTime now) {
    // Columns shown unchanged are copied out here, so the switch below handles only made texts.
    if (const auto text = ShownAsIs(v, column)) return std::string(*text);
    switch (column) {
        case kColState:
            return std::string(VisitorStateText(v.state));
        case kColOperator:
            // A request nobody has taken yet has no operator: no bare "[]".
            if (v.chat == nullptr || (v.chat->opName.empty() && v.chat->opLogin.empty())) return {};
            // A transfer offer names its operator without the login when the login is not known.
            if (v.chat->opLogin.empty()) return v.chat->opName;
            // Name N and login L give "N[L]".
            return v.chat->opName + "[" + v.chat->opLogin + "]";
        case kColReferUrl:
            return WithoutHttp(v.referUrl);
        case kColStayTime:
        case kColWaitTime:
        case kColChatTime:
            // The duration columns are the only ones where now matters.
            return FormatSpan(DurationMs(v, column, now));
        case kColChatStart: {
            const auto start = ChatStart(v);
            // An unset or hidden start shows empty; otherwise the time is formatted as hours and
            // minutes with "hh:nn".
            return start ? FormatDateTime("hh:nn", *start) : std::string();
        }
        case kColPageUrl:
            return WithoutHttp(v.pageUrl);
        default:
            // Columns 15 to 18 have no text here.
            return {};
    }
}

// The colour depends only on the state and not on the column. A transfer is magenta only when the
// chat's operator id matches ownOpId; otherwise the view's default is used.
std::optional<std::uint32_t> CellColour(const Visitor& v, std::string_view ownOpId) {
    switch (v.state) {
        case vsBrowsing:
        case vsChatEnded:
            return kColourBlack;
        case vsCalling:
        case vsChatMine:
            return kColourRed;
        case vsChatOther:
            return kColourOrange;
        case vsTransfer:
            if (v.chat != nullptr && v.chat->opId == ownOpId) return kColourMagenta;
            return std::nullopt;
        case vsLeft:
            return kColourGrey;
        default:
            return std::nullopt;
    }
}

std::optional<int> CellIcon(const Visitor& v, int column, int earlierChats) {
    switch (column) {
        // The state images are 0 to 5; browsing and ended chats share image 0.
        case kColState:
            switch (v.state) {
                case vsBrowsing:
                case vsChatEnded:
                    return 0;
                case vsCalling:
                    return 1;
                case vsChatMine:
                    return 2;
                case vsChatOther:
                    return 3;
                case vsTransfer:
                    return 4;
                case vsLeft:
                    return 5;
                default:
                    return std::nullopt;
            }
        case kColGuest:
            // kNoImage (-1) clears the image explicitly, where none would keep the view's default.
            return IsReturningGuest(v, earlierChats) ? 6 : kNoImage;
        case kColOperator:
            if (v.state == vsChatMine) return 7;
            if (v.state == vsChatOther) return 8;
            return kNoImage;
        case kColPageTitle:
            return 9;
        case kColKeyName:
            // The names are checked in this order and the first match wins.
            if (v.keyName.find("百度") != std::string::npos) return 12;
            if (v.keyName.find("谷歌") != std::string::npos) return 13;
            if (v.keyName.find("搜狗") != std::string::npos) return 14;
            return std::nullopt;
        case kColKeyValue:
            return v.keyValue.empty() ? std::nullopt : std::optional<int>(11);
        case kColReferUrl:
            return v.referUrl.size() > 7 ? std::optional<int>(10) : std::nullopt;
        default:
            return std::nullopt;
    }
}

bool IsReturningGuest(const Visitor& v, int earlierChats) { return !v.guestName.empty() || earlierChats > 0; }

std::string CellHint(const Visitor& v, int column) {
    switch (column) {
        case kColGuest:
            // If either field is empty the other is shown alone (possibly empty); with both, "name
            // (id)".
            if (v.guestName.empty() || v.guestId.empty())
                return v.guestName.empty() ? v.guestId : v.guestName;
            return v.guestName + " (" + v.guestId + ")";
        case kColIp:
            // The IP column's hint is the area, the area column's hint is the page URL, and the
            // title column's hint is the keyword value.
            return v.area;
        case kColArea:
            return v.pageUrl;
        case kColPageTitle:
            return v.keyValue;
        default:
            return {};
    }
}

int CompareCells(const Visitor& a, const Visitor& b, int column, DateTime now) {
    switch (column) {
        case kColState:
            // Orders by the numeric state code, so the order of the state values decides.
            return Sign(static_cast<int>(a.state) - static_cast<int>(b.state));
        case kColStayTime:
        case kColWaitTime:
        case kColChatTime:
            // Compares the same spans the cells show; a visitor without a span sorts first.
            return CompareOptional(DurationMs(a, column, now), DurationMs(b, column, now));
        case kColChatStart:
            return CompareOptional(ChatStart(a), ChatStart(b));
        default:
            break;
    }
    // Texts shown unchanged are compared in place; made texts are made first.
    if (const auto textA = ShownAsIs(a, column)) return NaturalCompare(*textA, *ShownAsIs(b, column));
    return NaturalCompare(CellText(a, column, now), CellText(b, column, now));
}

}  // namespace morvale::ui
