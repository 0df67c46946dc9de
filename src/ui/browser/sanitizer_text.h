#pragma once

// Byte-level text helpers of the HTML sanitiser: ASCII classes, case-blind search, character
// references and escaping, and the small value checks its attribute and style rules share.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace morvale::ui::sanitizer {

inline bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s);
bool StartsWithNoCase(std::string_view s, std::string_view lowerPrefix);
size_t FindNoCase(std::string_view s, std::string_view lowerNeedle, size_t from);

// Decodes character references the way a browser would read an attribute value, so that what is
// checked is what would be used. Unknown named references stay as they are (and stay inert: the
// output escapes their "&").
std::string DecodeEntities(std::string_view s);

// Escapes markup; in an attribute value also "&" and the quote. NUL bytes go.
void AppendEscaped(std::string& out, std::string_view s, bool attribute);

// True when `word` is one of the space-separated `words`.
bool HasWord(std::string_view words, std::string_view word);
bool AllCharsIn(std::string_view s, std::string_view extra);  // ASCII letters, digits and `extra`
bool HasControl(std::string_view s);
std::string_view TrimSpace(std::string_view s);

// A whole number of at most six digits, or none.
std::optional<long> WholeNumber(std::string_view s);
// A whole number within [min, max].
bool IsBoundedNumber(std::string_view s, long min, long max);
// The value, in any case, is one of the lower-case `options`.
bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> options);

}  // namespace morvale::ui::sanitizer
