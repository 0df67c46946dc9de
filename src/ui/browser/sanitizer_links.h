#pragma once

// The HTML sanitiser's URL rules: cleaning attribute URLs and making bare web addresses in text into
// links. Origins and openable links themselves are public (html_sanitizer.h).

#include <optional>
#include <string>
#include <string_view>

namespace morvale::ui::sanitizer {

// The URL without the tabs and line breaks browsers ignore in it and without surrounding blanks; none
// when it is empty or holds other control characters.
std::optional<std::string> CleanUrl(std::string_view raw);

// Text, escaped, with its bare web addresses (core/web_links.h) made into links (the views open links
// in the user's browser).
void AppendLinkedText(std::string& out, std::string_view text);

}  // namespace morvale::ui::sanitizer
