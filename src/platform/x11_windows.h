#pragma once

// Top-level windows of the X display, found and named the way other programs see them: by their
// WM_CLASS and their title. The workbench names its windows after their classes (TCustomerForm, ...)
// so that a second copy can find the first and the reply window's tracker can skip our own windows.
// Every call opens its own short connection to $DISPLAY; without a display they do nothing.

#include <string_view>

namespace morvale::platform {

// True when $DISPLAY names an X display this process can connect to.
bool DisplayReachable();

// Sets WM_CLASS on the X window `window`: the program's desktop file name as the instance, `name` as
// the class; false without a display.
bool SetWindowClass(unsigned long window, std::string_view name);

// True when a top-level window has WM_CLASS class `className` and the title `utf8Title`
// (_NET_WM_NAME, else WM_NAME).
bool TopLevelWindowExists(std::string_view className, std::string_view utf8Title);

}  // namespace morvale::platform
