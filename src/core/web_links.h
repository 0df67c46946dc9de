#pragma once

// Web addresses written as plain text in a chat line ("https://example.com/size-chart",
// "www.example.org/faq"), found so that the views can show them as links. Only http and https
// addresses are ever found: no other scheme (javascript:, data:, vbscript:, file:) becomes a link.
// The text is the text of an HTML fragment (character references not decoded), GBK or UTF-8: an
// address is ASCII and ends at the first byte that is not.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvale {

struct WebAddress {
    std::size_t begin = 0, end = 0;  // the address's bytes in the text
    // What the link opens, as written in the text: the address itself, or "https://" and the address
    // for one that starts with "www.". Its character references are still to be decoded.
    std::string href;
    bool operator==(const WebAddress&) const = default;
};

// The addresses in the text, in order, none overlapping. An address starts at "http://", "https://"
// or "www." that follows no letter or digit (nor, for "www.", a dot, "@", "/", "-" or ":"), and ends at
// white space, markup, a quote, a non-ASCII byte or a reference to one of those; punctuation that ends
// a sentence (".,;:!?)]") is not part of it. "www." needs a host of two names or more, the last of
// two letters or more.
std::vector<WebAddress> FindWebAddresses(std::string_view text);

}  // namespace morvale
