#pragma once

// Where an operator's history lives and how long it is kept.

#include <string>
#include <string_view>

#include "core/text_utils.h"

namespace morvale {

class TFileConfig;

inline constexpr int kDefaultHistoryDays = 365;

// The database of one site and operator (GBK names, as signed in) in the data folder's "history"
// folder. Names are spelled so that any bytes make one safe file name.
std::string HistoryFilePath(std::string_view site, std::string_view loginName);

// workbench/HistoryDays: the days a conversation is kept; missing means the default, 0 or less keeps
// nothing (and no store is made).
int HistoryDays(const TFileConfig& config);

// The start time before which conversations are removed when kept for `days` days.
DateTime HistoryCutoff(int days, DateTime now);

}  // namespace morvale
