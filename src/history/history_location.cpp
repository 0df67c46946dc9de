#include "history/history_location.h"

#include "core/app_config.h"
#include "core/file_config.h"

namespace morvale {

namespace {

// Letters, digits, "-" and "." stay; every other byte becomes "_" and two hex digits, so that
// different names never share a file and none climbs out of the folder.
std::string FileNamePart(std::string_view name) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            (c == '.' && !out.empty())) {
            out += static_cast<char>(c);
        } else {
            out += '_';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string HistoryFilePath(std::string_view site, std::string_view loginName) {
    return DataDirPath() + "/history/" + FileNamePart(site) + "_40" + FileNamePart(loginName) + ".sqlite";
}

int HistoryDays(const TFileConfig& config) {
    if (Trim(config.GetString("workbench/HistoryDays")).empty()) return kDefaultHistoryDays;
    const int days = config.GetInt("workbench/HistoryDays");
    return days > 0 ? days : 0;
}

DateTime HistoryCutoff(int days, DateTime now) { return now - days; }

}  // namespace morvale
