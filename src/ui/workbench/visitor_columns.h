#pragma once

// What each of the visitor list's nineteen columns shows for a visitor: text, colour, image and hint,
// and how two visitors compare in a column. Plain functions of the record, the own operator id and
// the moment "now", so that the list and its tests agree on every cell without a widget.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/model.h"

namespace morvale::ui {

inline constexpr int kVisitorColumnCount = 19;

enum VisitorColumn : int {
    kColState = 0,
    kColGuest = 1,
    kColIp = 2,
    kColArea = 3,
    kColOperator = 4,
    kColPageTitle = 5,
    kColKeyName = 6,
    kColKeyValue = 7,
    kColReferUrl = 8,
    kColStayTime = 9,
    kColWaitTime = 10,
    kColChatTime = 11,
    kColChatStart = 12,
    kColPageUrl = 13,
    kColQuestion = 14,
    kColHistory = 15,
    kColPageCount = 16,
    kColContact = 17,
    kColGroup = 18,
};

// Header caption (GBK); empty outside 0..18.
std::string_view VisitorColumnCaption(int column);

// Initial width, largest width (0: no limit) and whether the column is shown at start.
struct VisitorColumnLayout {
    int width = 50;
    int maxWidth = 0;
    bool shown = true;
};
VisitorColumnLayout ColumnLayout(int column);
inline constexpr int kVisitorColumnMinWidth = 20;

// The cell's text (GBK). Durations are whole seconds between two times, "m:ss" or "h:mm:ss"; a
// duration or clock time whose underlying time is not set shows empty rather than a century.
std::string CellText(const Visitor& visitor, int column, DateTime now);

// Text colour as a TColor (0x00BBGGRR): none means the view's default colour.
std::optional<std::uint32_t> CellColour(const Visitor& visitor, std::string_view ownOpId);

inline constexpr std::uint32_t kColourBlack = 0x000000;
inline constexpr std::uint32_t kColourRed = 0x0000FF;
inline constexpr std::uint32_t kColourOrange = 0x009DDF;
inline constexpr std::uint32_t kColourMagenta = 0xFF00FF;
inline constexpr std::uint32_t kColourGrey = 0x808080;

// Index into the visitor image list: kNoImage for an explicit "no image", none where the view keeps
// its default (which is no image as well).
inline constexpr int kNoImage = -1;
inline constexpr int kVisitorImageCount = 15;
// `earlierChats`: the visitor's guest's earlier conversations known to this computer (column 1).
std::optional<int> CellIcon(const Visitor& visitor, int column, int earlierChats = 0);

// Whether the visitor is a returning guest, marked with the star in column 1. Every visitor has a
// guest id (the service gives one to each new browser), so the id alone says nothing. A guest name
// does (an operator noted it on an earlier visit, and the service sends it with each later visit of
// the same guest id, or the visitor gave it with a request), and so do earlier conversations of the
// guest id in this computer's history.
bool IsReturningGuest(const Visitor& visitor, int earlierChats);

// Hover text (GBK); empty for no hint. Column 1 gives the guest name and id in full, which the narrow
// column cuts.
std::string CellHint(const Visitor& visitor, int column);

// Ordering of two visitors in a column, ascending: negative when a comes first, 0 for a tie (the
// list's stable sort keeps the earlier order of ties). Column 0 orders by state code; the others by
// the value they show: texts case-insensitively with digit runs as numbers ("10.0.0.9" before
// "10.0.0.10"), durations and clock times by their underlying time. A cell without a value (no chat,
// empty text) comes before every cell with one.
int CompareCells(const Visitor& a, const Visitor& b, int column, DateTime now);

}  // namespace morvale::ui
