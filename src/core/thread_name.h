#pragma once

// Names the calling thread ("mv-push", "mv-event", ...) so that top -H, perf, gdb and a crash report
// say which of the program's threads is which. The kernel keeps at most 15 bytes of it.

#include <string_view>

namespace morvale {

void NameThisThread(std::string_view name);

}  // namespace morvale
