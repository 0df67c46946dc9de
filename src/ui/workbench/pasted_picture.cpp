/*
 * Builds a screenshot file name from the service time, trying suffixes from "-2" upward while
 * `taken` reports the name used.
 */
#include "ui/workbench/pasted_picture.h"

namespace morvale::ui {

std::string PastedPictureName(DateTime serviceTime, const std::function<bool(const std::string&)>& taken) {
    const std::string stem = "截图-" + FormatDateTime("yyyymmdd-hhnnss", serviceTime);
    std::string name = stem + ".png";
    // A null `taken` accepts the first name.
    for (int n = 2; taken && taken(name); ++n) name = stem + "-" + std::to_string(n) + ".png";
    return name;
}

}  // namespace morvale::ui
