/*
 * Reads inline CSS declarations and keeps only a fixed list of properties, each value rewritten
 * into a normalised form. FilterStyle splits the style into declarations and notes display:none or
 * visibility:hidden. It looks each property up in kCssProperties and hands the value to
 * CssValueKept, which picks the colour, number or keyword reader by the property's kind. Sizes
 * pass through ParseCssNumber, PixelsPer and Pixels, so every kept length comes out as whole
 * pixels or a percentage within the property's bounds. The parsed text and background colours are
 * reported too, so a caller can test them with Unreadable, which compares luminances from
 * RelativeLuminance.
 */
#include "ui/browser/sanitizer_style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "ui/browser/sanitizer_text.h"

namespace morvale::ui::sanitizer {
namespace {

// Linearises each 8-bit channel (a straight segment for small values, a 2.4 power curve above it)
// and weights red, green and blue from the top, middle and low byte; white gives 1.0 and black 0.
double RelativeLuminance(Rgb rgb) {
    const auto channel = [](Rgb c) {
        const double v = static_cast<double>(c) / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

// Text stays between these sizes, whatever a message asks for: smaller is a way to hide it, larger a
// way to push the rest of the page out of view.
constexpr int kMinFontPx = 9;
constexpr int kMaxFontPx = 36;

// Selects which reader CssValueKept applies to a property's value.
enum class CssValue { Colour, FontFamily, FontSize, Length, LineHeight, Keywords };

struct CssProperty {
    std::string_view name;
    CssValue kind;
    int maxPx;                    // Length, FontSize, LineHeight: the largest size kept
    std::string_view keywords;    // the words allowed besides (or, for Keywords, instead of) numbers
};

// Only these properties survive; FilterStyle drops any other name. maxPx is 0 for kinds that
// ignore it, and line-height's bound works out to 54 px (36 × 3 / 2).
constexpr std::array<CssProperty, 20> kCssProperties = {{
    {"color", CssValue::Colour, 0, ""},
    {"background-color", CssValue::Colour, 0, ""},
    {"font-family", CssValue::FontFamily, 0, ""},
    {"font-size", CssValue::FontSize, kMaxFontPx, "small medium large x-large xx-large"},
    {"font-style", CssValue::Keywords, 0, "normal italic oblique"},
    {"font-weight", CssValue::Keywords, 0, "normal bold bolder lighter 100 200 300 400 500 600 700 800 900"},
    {"font-variant", CssValue::Keywords, 0, "normal small-caps"},
    {"text-decoration", CssValue::Keywords, 0, "none underline overline line-through"},
    {"text-align", CssValue::Keywords, 0, "left right center justify"},
    {"white-space", CssValue::Keywords, 0, "normal pre nowrap pre-wrap pre-line"},
    {"vertical-align", CssValue::Keywords, 0, "baseline sub super middle top bottom text-top text-bottom"},
    {"text-indent", CssValue::Length, 40, ""},
    {"line-height", CssValue::LineHeight, kMaxFontPx * 3 / 2, "normal"},
    {"margin", CssValue::Length, 20, ""},
    {"margin-top", CssValue::Length, 20, ""},
    {"margin-bottom", CssValue::Length, 20, ""},
    {"margin-left", CssValue::Length, 20, ""},
    {"margin-right", CssValue::Length, 20, ""},
    {"letter-spacing", CssValue::Length, 10, "normal"},
    {"word-spacing", CssValue::Length, 20, "normal"},
}};

// The sign is already in value; unit is a view into the parsed word, so it lives only as long as
// that word.
struct CssNumber {
    double value = 0;
    std::string_view unit;  // lower case letters or "%", maybe empty
};

// "12px", "1.5em", "-3", "120%": a number of at most eight digits and its unit.
std::optional<CssNumber> ParseCssNumber(std::string_view word) {
    size_t i = 0;
    const bool negative = !word.empty() && word[0] == '-';
    // A leading "+" or "-" is skipped; only "-" makes the value negative.
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) ++i;
    const size_t start = i;
    while (i < word.size() && (IsDigit(word[i]) || word[i] == '.')) ++i;
    const std::string_view digits = word.substr(start, i - start);
    // The dot counts toward the eight characters and may appear once, so "1.5" and ".5" pass while
    // "1.2.3" and a lone "." do not; stod therefore always finds a number here.
    if (digits.empty() || digits.size() > 8 || std::count(digits.begin(), digits.end(), '.') > 1 || digits == ".")
        return std::nullopt;
    CssNumber n;
    n.value = std::stod(std::string(digits)) * (negative ? -1 : 1);
    n.unit = word.substr(i);
    // Anything after the digits must be letters alone or exactly "%", so "1e5" (unit "e5") and
    // "12px;" are refused.
    if (n.unit != "%" && !std::all_of(n.unit.begin(), n.unit.end(), IsAsciiAlpha)) return std::nullopt;
    return n;
}

// Pixels per unit of an absolute or font-relative length (em at the 16 px a browser starts from);
// zero for units not read here.
double PixelsPer(std::string_view unit) {
    if (unit == "px") return 1;
    if (unit == "pt") return 4.0 / 3.0;
    if (unit == "em" || unit == "rem") return 16;
    // Units such as "%", "vh" or "ex" give 0, which each caller treats as a value to drop.
    return 0;
}

// Clamps before rounding, so 10pt (13.33 px) becomes "13px" and 50 px under a 36 px bound becomes
// "36px".
std::string Pixels(double px, int min, int max) {
    return std::to_string(static_cast<int>(std::lround(std::clamp(px, static_cast<double>(min), static_cast<double>(max))))) +
           "px";
}

// A length brought into [0, maxPx], or none when it is no length.
std::optional<std::string> BoundedLength(std::string_view word, int maxPx) {
    const auto n = ParseCssNumber(word);
    if (!n) return std::nullopt;
    // A bare 0 is the one unitless length accepted; "5" with no unit reaches PixelsPer("") and is
    // dropped. Negative lengths clamp to the lower bound, so "-5px" is kept as "0px".
    if (n->unit.empty() && n->value == 0) return std::string("0px");
    const double per = PixelsPer(n->unit);
    if (per == 0) return std::nullopt;
    return Pixels(n->value * per, 0, maxPx);
}

// The value of a declaration as it is kept (sizes brought into their range), or none to drop it.
// Each kind is read strictly, so escapes, comments, url() and expressions never get through.
std::optional<std::string> CssValueKept(const CssProperty& property, std::string_view lowerValue,
                                        std::string_view value, std::optional<Rgb>* colour) {
    // Words come from the lower-cased value split on blanks; the original value is used only for
    // font-family, whose case matters.
    std::vector<std::string_view> words;
    for (size_t pos = 0; pos < lowerValue.size();) {
        while (pos < lowerValue.size() && IsSpace(lowerValue[pos])) ++pos;
        const size_t end = std::min(lowerValue.find_first_of(" \t\n\r\f", pos), lowerValue.size());
        if (end > pos) words.push_back(lowerValue.substr(pos, end - pos));
        pos = end;
    }
    if (words.empty()) return std::nullopt;
    // A single keyword the property allows besides numbers, such as "normal" for letter-spacing or
    // "large" for font-size, is kept as written. Keywords properties skip this and check every
    // word below.
    if (words.size() == 1 && HasWord(property.keywords, words[0]) && property.kind != CssValue::Keywords)
        return std::string(words[0]);
    switch (property.kind) {
        case CssValue::Colour:
            *colour = ParseColour(lowerValue);
            if (!*colour) return std::nullopt;
            return ColourText(**colour);
        case CssValue::FontFamily:
            // Only letters, digits, bytes of non-ASCII characters, blanks, commas, quotes and
            // hyphens are allowed; a semicolon, parenthesis, backslash or colon refuses the whole
            // value.
            if (!std::all_of(value.begin(), value.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x80 || IsAsciiAlpha(c) || IsDigit(c) ||
                           std::string_view(" ,'\"-").find(c) != std::string_view::npos;
                }))
                return std::nullopt;
            return std::string(value);
        case CssValue::Keywords:
            // Every word must be listed, so "underline overline" is kept for text-decoration but
            // "underline blink" drops the declaration.
            if (!std::all_of(words.begin(), words.end(), [&](std::string_view w) { return HasWord(property.keywords, w); }))
                return std::nullopt;
            return std::string(lowerValue);
        case CssValue::FontSize: {
            if (words.size() != 1) return std::nullopt;
            const auto n = ParseCssNumber(words[0]);
            if (!n) return std::nullopt;
            // Percent is of the 16 px base: "150%" gives 24 px, "4px" rises to 9 px and "3em" (48
            // px) falls to 36 px.
            const double per = n->unit == "%" ? 16.0 / 100 : PixelsPer(n->unit);
            if (per == 0) return std::nullopt;
            return Pixels(n->value * per, kMinFontPx, property.maxPx);
        }
        case CssValue::LineHeight: {
            if (words.size() != 1) return std::nullopt;
            const auto n = ParseCssNumber(words[0]);
            if (!n) return std::nullopt;
            // A multiple of the font size below one lets lines overlap; above three pushes them apart.
            if (n->unit.empty() || n->unit == "em" || n->unit == "%") {
                // "1.5", "1.5em" and "150%" all come out as "150%"; "0.8" rises to "100%" and "5"
                // falls to "300%".
                const double times = n->unit == "%" ? n->value / 100 : n->value;
                return std::to_string(static_cast<int>(std::lround(std::clamp(times, 1.0, 3.0) * 100))) + "%";
            }
            const double per = PixelsPer(n->unit);
            if (per == 0) return std::nullopt;
            // Absolute heights stay within 9 to 54 px.
            return Pixels(n->value * per, kMinFontPx, property.maxPx);
        }
        case CssValue::Length: {
            // "margin" takes one to four lengths; the others one.
            if (words.size() > (property.name == "margin" ? 4u : 1u)) return std::nullopt;
            std::string out;
            for (std::string_view w : words) {
                const auto length = BoundedLength(w, property.maxPx);
                if (!length) return std::nullopt;
                if (!out.empty()) out += ' ';
                out += *length;
            }
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Rgb> ParseColour(std::string_view value) {
    // The value is trimmed and lower-cased first, so " #FFF " and "Red" are both read.
    const std::string v = ToLower(TrimSpace(value));
    if (v.starts_with('#')) {
        const std::string_view hex = std::string_view(v).substr(1);
        if ((hex.size() != 3 && hex.size() != 6) || !std::all_of(hex.begin(), hex.end(), [](char c) {
                return IsDigit(c) || (c >= 'a' && c <= 'f');
            }))
            return std::nullopt;
        Rgb rgb = 0;
        for (char c : hex) {
            const Rgb d = IsDigit(c) ? static_cast<Rgb>(c - '0') : static_cast<Rgb>(c - 'a' + 10);
            // Three hex digits double each digit: "#abc" builds 0xaa, then 0xaabb, then 0xaabbcc;
            // six digits shift in one nibble at a time.
            rgb = hex.size() == 3 ? (rgb << 8) | (d << 4) | d : (rgb << 4) | d;
        }
        return rgb;
    }
    if (v.starts_with("rgb(") && v.ends_with(')')) {
        std::string_view rest = std::string_view(v).substr(4, v.size() - 5);
        Rgb rgb = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t comma = rest.find(',');
            // Exactly two commas: the first two parts need one after them and the third must have
            // none, so "rgb(1,2)" and "rgb(1,2,3,4)" both fail.
            if ((comma == std::string_view::npos) != (i == 2)) return std::nullopt;
            std::string_view part = TrimSpace(rest.substr(0, comma));
            const bool percent = part.ends_with('%');
            if (percent) part.remove_suffix(1);
            const auto n = WholeNumber(part);
            // Parts are whole numbers only, so decimals, signs and values above 255 (or 100%) are
            // refused; a percentage rounds to the nearest step, 50% giving (50 × 255 + 50) / 100 =
            // 128.
            if (!n || *n > (percent ? 100 : 255)) return std::nullopt;
            rgb = (rgb << 8) | static_cast<Rgb>(percent ? (*n * 255 + 50) / 100 : *n);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return rgb;
    }
    static const std::map<std::string_view, Rgb> kNames = {
        {"black", 0x000000},  {"silver", 0xc0c0c0}, {"gray", 0x808080},   {"grey", 0x808080},
        {"white", 0xffffff},  {"maroon", 0x800000}, {"red", 0xff0000},    {"purple", 0x800080},
        {"fuchsia", 0xff00ff}, {"green", 0x008000}, {"lime", 0x00ff00},   {"olive", 0x808000},
        {"yellow", 0xffff00}, {"navy", 0x000080},   {"blue", 0x0000ff},   {"teal", 0x008080},
        {"aqua", 0x00ffff},   {"orange", 0xffa500},
    };
    // Names match exactly after lower-casing; any other name, "transparent" among them, gives
    // none.
    const auto it = kNames.find(v);
    if (it == kNames.end()) return std::nullopt;
    return it->second;
}

std::string ColourText(Rgb rgb) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "#";
    // Six nibbles from bit 20 down give the low 24 bits as zero-padded lower-case hex: 0x00ff00
    // gives "#00ff00".
    for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 0xF];
    return out;
}

bool Unreadable(Rgb text, Rgb background) {
    const double a = RelativeLuminance(text) + 0.05;
    const double b = RelativeLuminance(background) + 0.05;
    // Both luminances get 0.05 added before the larger is divided by the smaller, so the ratio
    // runs from 1 (equal colours) to 21 and the order of the two arguments does not matter.
    return std::max(a, b) / std::min(a, b) < 1.5;
}

StyleResult FilterStyle(std::string_view style) {
    StyleResult result;
    size_t pos = 0;
    // Runs while pos <= size so a final declaration without ";" is still read; an empty style
    // makes one pass over an empty declaration and keeps nothing.
    while (pos <= style.size()) {
        // Split on ";" outside quotes.
        size_t end = pos;
        char quote = 0;
        // A ";" inside a quoted font name does not split; an unclosed quote runs to the end of the
        // style.
        while (end < style.size() && (quote || style[end] != ';')) {
            if (quote && style[end] == quote) quote = 0;
            else if (!quote && (style[end] == '\'' || style[end] == '"')) quote = style[end];
            ++end;
        }
        const std::string_view decl = style.substr(pos, end - pos);
        pos = end + 1;
        const size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string prop = ToLower(TrimSpace(decl.substr(0, colon)));
        std::string_view value = TrimSpace(decl.substr(colon + 1));
        std::string lowerValue = ToLower(value);
        // The flag is matched on the lower-cased copy, which has the same length, so the same ten
        // characters are cut from the original value.
        if (lowerValue.ends_with("!important")) {
            value = TrimSpace(value.substr(0, value.size() - 10));
            lowerValue = ToLower(value);
        }
        // Hiding is noted before the property lookup, because display and visibility are not in
        // the kept list themselves.
        if (prop == "display" && lowerValue.starts_with("none")) result.hidden = true;
        if (prop == "visibility" && lowerValue.starts_with("hidden")) result.hidden = true;
        const auto property = std::find_if(kCssProperties.begin(), kCssProperties.end(),
                                           [&](const CssProperty& p) { return p.name == prop; });
        if (property == kCssProperties.end()) continue;
        // Empty values, values over 200 bytes and values holding any control byte, tabs and
        // newlines included, are dropped before a reader sees them.
        if (value.empty() || value.size() > 200 || HasControl(value)) continue;
        std::optional<Rgb> colour;
        auto kept = CssValueKept(*property, lowerValue, value, &colour);
        if (!kept) continue;
        // A later declaration of the same property wins, as in a browser.
        std::erase_if(result.kept, [&](const Declaration& d) { return d.property == property->name; });
        result.kept.push_back({property->name, std::move(*kept)});
        // An invalid later colour is skipped above, so an earlier valid one stays recorded.
        if (property->name == "color") result.colour = colour;
        if (property->name == "background-color") result.background = colour;
    }
    return result;
}

}  // namespace morvale::ui::sanitizer
