// Any bytes given to the sanitiser come out as well-formed markup of allowed tags only, in time linear
// in their length. The input is also read as a pattern that stands for a long input - prefix, 0x01,
// unit, 0x01, suffix, with the unit repeated to half a megabyte and each 0x02 in it replaced by the
// repetition's number - so that the short inputs the fuzzer makes can stand for the long ones (many
// distinct attributes, many open tags) that take a naive reader quadratic time; the per-input time
// limit that scripts/fuzz sets catches such a pass.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/browser/html_sanitizer.h"

namespace {

using morvale::ui::SanitizeHtml;

constexpr size_t kLongInput = 512 * 1024;

bool IsAllowedTag(std::string_view name) {
    static constexpr std::array<std::string_view, 48> kTags = {
        "a",  "b",  "big", "blockquote", "br", "caption", "center", "cite",   "code",  "dd",     "del",   "div",
        "dl", "dt", "em",  "font",       "h1", "h2",      "h3",     "h4",     "h5",    "h6",     "hr",    "i",
        "img", "ins", "li", "nobr",      "ol", "p",       "pre",    "s",      "small", "span",   "strike", "strong",
        "sub", "sup", "table", "tbody",  "td", "tfoot",   "th",     "thead",  "tr",    "tt",     "u",     "ul"};
    for (std::string_view tag : kTags)
        if (tag == name) return true;
    return false;
}

void Check(std::string_view input) {
    const std::string out = SanitizeHtml(input, {"http://127.0.0.1:8848"});
    // Every tag of the output is an allowed one, without class or id, and the output closes them all.
    for (size_t lt = out.find('<'); lt != std::string::npos; lt = out.find('<', lt + 1)) {
        const size_t start = lt + (out.compare(lt, 2, "</") == 0 ? 2 : 1);
        const size_t end = out.find_first_of(" >", start);
        if (end == std::string::npos || !IsAllowedTag(std::string_view(out).substr(start, end - start)))
            __builtin_trap();
        const size_t close = out.find('>', end);
        const std::string_view tag = std::string_view(out).substr(lt, close - lt);
        if (tag.find(" class=") != std::string_view::npos || tag.find(" id=") != std::string_view::npos)
            __builtin_trap();
    }
    if (!morvale::ui::EndsAtTopLevel(out)) __builtin_trap();
    // Escaping and closing tags grow the text by a bounded factor.
    if (out.size() > 8 * input.size() + 64) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Check(input);
    morvale::ui::EndsAtTopLevel(input);

    const size_t first = input.find('\x01');
    const size_t second = first == std::string_view::npos ? first : input.find('\x01', first + 1);
    if (second == std::string_view::npos || second == first + 1) return 0;
    const std::string_view unit = input.substr(first + 1, second - first - 1);
    std::string pattern(input.substr(0, first));
    for (size_t n = 0; pattern.size() < kLongInput; ++n) {
        for (char c : unit) {
            if (c == '\x02') pattern += std::to_string(n);
            else pattern += c;
        }
    }
    pattern += input.substr(second + 1);
    Check(pattern);
    morvale::ui::EndsAtTopLevel(pattern);
    return 0;
}
