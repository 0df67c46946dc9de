#pragma once

// The workbench's own keys: their values from the settings, the rows of the key overview (F1), and
// the request the accept key takes. Window keys, active while the workbench window is; the two global
// hot keys are listed beside them because the operator looks for all of them in one place.

#include <QKeySequence>
#include <QString>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/model.h"
#include "ui/common/shortcut_value.h"

namespace morvale {
class TFileConfig;
}

namespace morvale::ui {

struct ChatKeys {
    bool sendOnEnter = true;
    int hotKeyNewMsg = 0;
    int hotKeyFAQ = 0;
    int nextChat = kDefaultKeyNextChat;
    int acceptRequest = kDefaultKeyAcceptRequest;

    // A key missing from the settings has its default; one set to 0 is off.
    static ChatKeys FromSettings(const TFileConfig& config);
};

// The key sequence of a shortcut value; empty for 0 or a value without a key.
QKeySequence SequenceOf(int value);

// What the key overview lists: what a key does, and the key (current values).
std::vector<std::pair<QString, QString>> KeyListRows(const ChatKeys& keys);

// The request that has waited longest: a visitor asking for a chat, or a transfer offered to this
// operator (opId), the earliest by call time (of equal times, the one further down the list, which
// the newest visitor heads). Null when none waits.
Visitor* LongestWaitingRequest(const VisitorList& visitors, std::string_view opId);

}  // namespace morvale::ui
