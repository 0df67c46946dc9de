#pragma once

// Character checks of what an operator types into the sign-in and registration forms (byte strings).

#include <string_view>

namespace morvale {

// True when every character of text occurs in allowed; true for an empty text.
bool CheckChars(std::string_view text, std::string_view allowed);
// True when the first character of text occurs in allowed; false for an empty text.
bool CheckFirstChar(std::string_view text, std::string_view allowed);

}  // namespace morvale
