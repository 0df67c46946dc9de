#pragma once

// The one place where the GBK bytes of the wire, the files and the model meet Qt's UTF-16 text.
// Everything the workbench shows from the service goes through ToQ; everything typed goes back
// through ToGbk.

#include <QString>
#include <string>
#include <string_view>

#include "core/gbk.h"

namespace morvale::ui {

// Invalid or truncated GBK sequences show as U+FFFD.
QString ToQ(std::string_view gbk);

// Invalid text, and the few characters without GB18030 bytes, become "?" (plain text) or a numeric
// character reference (HTML).
std::string ToGbk(const QString& text, GbkFallback fallback = GbkFallback::Question);

}  // namespace morvale::ui
