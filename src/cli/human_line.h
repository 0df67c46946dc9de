#pragma once

// morvale-cli run's output for a person at a terminal: one short line per callback (local time,
// event, visitor, what happened) and the visitor list as a small table. UTF-8, without line breaks.

#include <ctime>
#include <string>
#include <vector>

#include "session/callback.h"
#include "session/model.h"
#include "session/unseen_messages.h"

namespace morvale::cli {

// "14:03:07  VisitorMsg  V12 1.2.3.4 北京  你好": the local time of `now`, the callback's name without
// "Cbc", the visitor's id, ip and area when it concerns one, then its text (messages as plain text),
// "(2 unread)" when the visitor's chat holds messages not yet looked at, and "(timed out)" for a
// request that timed out.
std::string HumanCallbackLine(const CallbackInfo& info, std::time_t now, const UnseenMessages& unseen);

// One line per visitor: id, state, ip and area, noted name, unread messages, page title.
std::vector<std::string> HumanVisitorList(const VisitorList& visitors, const UnseenMessages& unseen);

}  // namespace morvale::cli
