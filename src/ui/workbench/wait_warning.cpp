#include "ui/workbench/wait_warning.h"

#include <cmath>

#include "session/chat_rules.h"

namespace morvale::ui {

std::optional<std::int64_t> LongWaitSeconds(const Visitor& visitor, std::string_view ownOpId, DateTime now) {
    const ChatSession* chat = visitor.chat;
    if (chat == nullptr) return std::nullopt;
    if (!WaitsForOperator(visitor, ownOpId) || chat->callTime == 0 || now == 0 || !std::isfinite(chat->callTime) || !std::isfinite(now))
        return std::nullopt;
    // Rounded to the millisecond first, as the list's duration columns count: both say the same second.
    const double ms = (now - chat->callTime) * 86400000.0;
    // A request time ahead of this clock (another host's) is no wait at all.
    if (!(ms > kLongWaitSeconds * 1000.0) || ms > 9.0e15) return std::nullopt;
    const std::int64_t seconds = std::llround(ms) / 1000;
    if (seconds <= kLongWaitSeconds) return std::nullopt;
    return seconds;
}

std::string WaitSpanText(std::int64_t seconds) {
    const auto two = [](std::int64_t n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (seconds < 60) return std::to_string(seconds) + "秒";
    if (h > 0) return std::to_string(h) + "小时" + two(m) + "分" + two(s) + "秒";
    return std::to_string(m) + "分" + two(s) + "秒";
}

}  // namespace morvale::ui
