#pragma once

// A request that has waited too long: a chat request, or a transfer offered to this operator, still
// unanswered after a minute. The list marks its row and says how long it waits; the rule is a plain
// function of the record, the own operator id and "now".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/model.h"

namespace morvale::ui {

inline constexpr int kLongWaitSeconds = 60;

// Whole seconds the request has waited when that is more than kLongWaitSeconds; none for every other
// row (other states, a transfer offered to someone else, no request time).
std::optional<std::int64_t> LongWaitSeconds(const Visitor& visitor, std::string_view ownOpId, DateTime now);

// How long a request has waited, as the list and the reminders say it (GBK): "45秒", "1分05秒",
// "1小时02分05秒".
std::string WaitSpanText(std::int64_t seconds);

// Background of a row that waits too long, as 0x00RRGGBB: a pale amber on a light list, a dark amber
// on a dark one.
inline constexpr std::uint32_t kLongWaitBackgroundLight = 0xFFE3A0;
inline constexpr std::uint32_t kLongWaitBackgroundDark = 0x5C4300;

}  // namespace morvale::ui
