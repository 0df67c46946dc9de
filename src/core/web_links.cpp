#include "core/web_links.h"

namespace morvale {
namespace {

bool IsAsciiAlnum(unsigned char c) {
    // OR-ing 0x20 folds 'A'..'Z' onto 'a'..'z' ('A' 0x41 becomes 'a' 0x61), while '@' and '[' fold
    // to '`' and '{' and stay outside the range.
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
bool IsAsciiAlpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Only the text is folded, so `word` must be given in lower case; `at` may equal the text's size,
// which leaves no room for any non-empty word.
bool StartsNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((static_cast<unsigned char>(text[at + i]) | 0x20) != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

// Where an address that starts at `from` ends (see the header).
std::size_t AddressEnd(std::string_view s, std::size_t from) {
    std::size_t end = from;
    while (end < s.size()) {
        const auto c = static_cast<unsigned char>(s[end]);
        // Space, control bytes, DEL, any non-ASCII byte (a GBK or UTF-8 character), quotes and
        // angle brackets end the address.
        if (c >= 0x80 || c <= 0x20 || c == '<' || c == '>' || c == '"' || c == '\'' || c == 0x7F) break;
        // The text is undecoded HTML, so a reference that stands for a space, a bracket, a quote
        // or any numeric character ends the address as that character would.
        if (c == '&' && (StartsNoCase(s, end + 1, "nbsp;") || StartsNoCase(s, end + 1, "lt;") ||
                         StartsNoCase(s, end + 1, "gt;") || StartsNoCase(s, end + 1, "quot;") ||
                         StartsNoCase(s, end + 1, "#")))
            break;
        ++end;
    }
    while (end > from && std::string_view(".,;:!?)]").find(s[end - 1]) != std::string_view::npos) --end;
    return end;
}

// "www.example.org": at least two names after "www.", the last of letters only (two or more).
bool WwwHostUsable(std::string_view address) {
    const std::string_view host = address.substr(0, address.find_first_of("/?#:"));
    const std::size_t lastDot = host.rfind('.');
    if (lastDot == std::string_view::npos || lastDot <= 4) return false;  // "www." and one name
    const std::string_view top = host.substr(lastDot + 1);
    if (top.size() < 2) return false;
    for (char c : top)
        if (!IsAsciiAlpha(static_cast<unsigned char>(c))) return false;
    for (char c : host)
        if (!IsAsciiAlnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return host.find("..") == std::string_view::npos;
}

}  // namespace

std::vector<WebAddress> FindWebAddresses(std::string_view text) {
    std::vector<WebAddress> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto before = at == 0 ? 0 : static_cast<unsigned char>(text[at - 1]);
        const bool wordStart = at == 0 || !IsAsciiAlnum(before);
        std::size_t prefix = 0;
        bool www = false;
        if (wordStart && StartsNoCase(text, at, "http://")) {
            prefix = 7;
        } else if (wordStart && StartsNoCase(text, at, "https://")) {
            prefix = 8;
        } else if (wordStart && StartsNoCase(text, at, "www.") &&
                   (at == 0 ||
                    std::string_view(".@/-:").find(static_cast<char>(before)) == std::string_view::npos)) {
            prefix = 4;
            www = true;
        }
        if (prefix == 0) {
            ++at;
            continue;
        }
        const std::size_t end = AddressEnd(text, at);
        const std::string_view address = text.substr(at, end > at ? end - at : 0);
        if (address.size() <= prefix || (www && !WwwHostUsable(address))) {
            at += prefix;
            continue;
        }
        found.push_back({at, end, (www ? "https://" : "") + std::string(address)});
        at = end;
    }
    return found;
}

}  // namespace morvale
