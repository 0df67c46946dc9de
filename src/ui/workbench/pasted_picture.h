#pragma once

// The file name a pasted picture is sent under: "截图-<date>-<time>.png" on the service's clock (the
// clock of the transcript line that names it, whatever the desktop's time zone), with "-2", "-3", ...
// added when that second already has a picture.

#include <functional>
#include <string>

#include "core/text_utils.h"

namespace morvale::ui {

// GBK, like every narrow text of the program; `taken` says whether a name is already used.
std::string PastedPictureName(DateTime serviceTime, const std::function<bool(const std::string&)>& taken);

}  // namespace morvale::ui
