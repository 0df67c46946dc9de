/*
 * Holds the byte-level string helpers shared by the sanitiser's tokeniser, style rules and link
 * rules. Case handling is ASCII-only, so bytes of UTF-8 characters pass through every helper
 * unchanged. DecodeEntities turns character references into UTF-8 the way an attribute value would
 * be read, AppendEscaped writes text back out, and the remaining checks test short words and
 * numbers against fixed rules.
 */
#include "ui/browser/sanitizer_text.h"

#include <algorithm>
#include <map>

#include "core/text_utils.h"

namespace morvale::ui::sanitizer {
namespace {

// A reference to NUL or to no character reads as the replacement character, as in a browser.
void AppendReferenced(std::string& out, uint32_t cp) { AppendUtf8(out, cp == 0 ? 0xFFFD : cp); }

}  // namespace

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

// Only s is lower-cased, so the prefix must be given in lower case; a prefix written "HTTP:" never
// matches.
bool StartsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i)
        if (Lower(s[i]) != lowerPrefix[i]) return false;
    return true;
}

size_t FindNoCase(std::string_view s, std::string_view lowerNeedle, size_t from) {
    // An empty needle gives npos rather than from.
    if (lowerNeedle.empty() || s.size() < lowerNeedle.size()) return std::string_view::npos;
    for (size_t i = from; i + lowerNeedle.size() <= s.size(); ++i) {
        // The first byte is compared before the full check, so most positions cost a single
        // comparison.
        if (Lower(s[i]) == lowerNeedle[0] && StartsWithNoCase(s.substr(i), lowerNeedle)) return i;
    }
    return std::string_view::npos;
}

std::string DecodeEntities(std::string_view s) {
    // Names are looked up after lower-casing, so "&AMP;" and "&Colon;" decode too.
    static const std::map<std::string_view, uint32_t> kNamed = {
        {"amp", '&'},    {"lt", '<'},      {"gt", '>'},       {"quot", '"'},   {"apos", '\''},
        {"nbsp", 0xA0},  {"colon", ':'},   {"tab", '\t'},     {"newline", '\n'}, {"sol", '/'},
        {"lpar", '('},   {"rpar", ')'},    {"bsol", '\\'},    {"semi", ';'},   {"period", '.'},
        {"comma", ','},  {"excl", '!'},    {"num", '#'},      {"percnt", '%'}, {"equals", '='},
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        size_t j = i + 1;
        if (j < s.size() && s[j] == '#') {
            ++j;
            const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
            if (hex) ++j;
            uint64_t cp = 0;
            const size_t digitsStart = j;
            while (j < s.size()) {
                const char c = s[j];
                int d = -1;
                if (IsDigit(c)) d = c - '0';
                else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                if (d < 0) break;
                // Each digit is added and the total capped at 0x110000, one past the last code
                // point, so a long run of digits cannot overflow cp.
                cp = std::min<uint64_t>(cp * (hex ? 16 : 10) + static_cast<uint64_t>(d), 0x110000);
                ++j;
            }
            // "&#" or "&#x" with no digit after it is not a reference: only the "&" is copied and
            // reading goes on from the next byte.
            if (j == digitsStart) {
                out += s[i++];
                continue;
            }
            // The ";" is optional: "&#58" and "&#x3a;" both give ":".
            if (j < s.size() && s[j] == ';') ++j;
            AppendReferenced(out, static_cast<uint32_t>(cp));
            i = j;
            continue;
        }
        while (j < s.size() && j - i <= 10 && (IsAsciiAlpha(s[j]) || IsDigit(s[j]))) ++j;
        // At most ten letters or digits after "&" form the name, and it must match in full, so
        // "&ampx" is copied as it stands.
        const auto it = kNamed.find(ToLower(s.substr(i + 1, j - i - 1)));
        if (it != kNamed.end()) {
            if (j < s.size() && s[j] == ';') ++j;
            AppendReferenced(out, it->second);
            i = j;
        } else {
            out += s[i++];
        }
    }
    return out;
}

void AppendEscaped(std::string& out, std::string_view s, bool attribute) {
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // In text, "&" and the double quote pass as they are, so references already present in
            // text are not escaped a second time; in an attribute both are escaped.
            case '&':
                if (attribute) out += "&amp;";
                else out += c;
                break;
            case '"':
                if (attribute) out += "&quot;";
                else out += c;
                break;
            case '\0': break;
            default: out += c;
        }
    }
}

bool HasWord(std::string_view words, std::string_view word) {
    size_t pos = 0;
    while (pos < words.size()) {
        // The list is split on single spaces and compared exactly, case included; an empty list
        // matches nothing.
        size_t space = words.find(' ', pos);
        if (space == std::string_view::npos) space = words.size();
        if (words.substr(pos, space - pos) == word) return true;
        pos = space + 1;
    }
    return false;
}

bool AllCharsIn(std::string_view s, std::string_view extra) {
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return IsAsciiAlpha(c) || IsDigit(c) || extra.find(c) != std::string_view::npos;
    });
}

bool HasControl(std::string_view s) {
    // The cast makes bytes of UTF-8 characters (0x80 and above) count as ordinary rather than
    // control.
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<long> WholeNumber(std::string_view s) {
    // Six digits at most keep stol far from overflow; signs, blanks and decimal points are
    // refused, so "-1" and " 5" give none.
    if (s.empty() || s.size() > 6 || !std::all_of(s.begin(), s.end(), IsDigit)) return std::nullopt;
    return std::stol(std::string(s));
}

bool IsBoundedNumber(std::string_view s, long min, long max) {
    const auto v = WholeNumber(s);
    return v && *v >= min && *v <= max;
}

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
    // Only the value is lower-cased; the options are compared as given.
    const std::string lower = ToLower(value);
    return std::find(options.begin(), options.end(), lower) != options.end();
}

}  // namespace morvale::ui::sanitizer
