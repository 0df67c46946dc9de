#include "ui/browser/html_sanitizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include <QString>
#include <QUrl>

#include "core/text_utils.h"

namespace morvale::ui {
namespace {

// Deeper nesting is flattened: the rich-text engine lays nested blocks out recursively.
constexpr size_t kMaxDepth = 32;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(s[i]) != prefix[i]) return false;
    return true;
}

size_t FindNoCase(std::string_view s, std::string_view lowerNeedle, size_t from) {
    if (lowerNeedle.empty() || s.size() < lowerNeedle.size()) return std::string_view::npos;
    for (size_t i = from; i + lowerNeedle.size() <= s.size(); ++i) {
        if (Lower(s[i]) == lowerNeedle[0] && StartsWithNoCase(s.substr(i), lowerNeedle)) return i;
    }
    return std::string_view::npos;
}

// A reference to NUL or to no character reads as the replacement character, as in a browser.
void AppendReferenced(std::string& out, uint32_t cp) { AppendUtf8(out, cp == 0 ? 0xFFFD : cp); }

// Decodes character references the way a browser would read an attribute value, so that what is
// checked is what would be used. Unknown named references stay as they are (and stay inert: the
// output escapes their "&").
std::string DecodeEntities(std::string_view s) {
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
                cp = std::min<uint64_t>(cp * (hex ? 16 : 10) + static_cast<uint64_t>(d), 0x110000);
                ++j;
            }
            if (j == digitsStart) {
                out += s[i++];
                continue;
            }
            if (j < s.size() && s[j] == ';') ++j;
            AppendReferenced(out, static_cast<uint32_t>(cp));
            i = j;
            continue;
        }
        while (j < s.size() && j - i <= 10 && (IsAsciiAlpha(s[j]) || IsDigit(s[j]))) ++j;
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

// Where a bare web address that starts at `from` ends: at white space, markup, quotes, the first
// non-ASCII byte (Chinese text often follows an address without a space), or an entity that stands for
// one of those; punctuation that ends a sentence is not part of it.
size_t AddressEnd(std::string_view s, size_t from) {
    size_t end = from;
    while (end < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[end]);
        if (c >= 0x80 || IsSpace(static_cast<char>(c)) || c == '<' || c == '>' || c == '"' || c == '\'' || c < 0x20)
            break;
        if (c == '&') {
            const std::string_view rest = s.substr(end + 1);
            if (StartsWithNoCase(rest, "nbsp;") || StartsWithNoCase(rest, "lt;") || StartsWithNoCase(rest, "gt;") ||
                StartsWithNoCase(rest, "quot;") || StartsWithNoCase(rest, "#"))
                break;
        }
        ++end;
    }
    while (end > from && std::string_view(".,;:!?)]").find(s[end - 1]) != std::string_view::npos) --end;
    return end;
}

// Text with its bare http and https addresses made into links (the views open links in the user's
// browser).
void AppendLinkedText(std::string& out, std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = FindNoCase(text, "http", pos);
        if (start == std::string_view::npos) break;
        const std::string_view rest = text.substr(start + 4);
        if (!StartsWithNoCase(rest, "://") && !StartsWithNoCase(rest, "s://")) {
            AppendEscaped(out, text.substr(pos, start + 4 - pos), false);
            pos = start + 4;
            continue;
        }
        const size_t end = AddressEnd(text, start);
        const std::string_view address = text.substr(start, end - start);
        const size_t schemeEnd = address.find("://") + 3;
        const std::optional<std::string> link =
            address.size() > schemeEnd ? OpenableLink(DecodeEntities(address)) : std::nullopt;
        AppendEscaped(out, text.substr(pos, start - pos), false);
        if (link) {
            out += "<a href=\"";
            AppendEscaped(out, *link, true);
            out += "\">";
            AppendEscaped(out, address, false);
            out += "</a>";
        } else {
            AppendEscaped(out, address, false);
        }
        pos = std::max(end, start + 1);
    }
    if (pos < text.size()) AppendEscaped(out, text.substr(pos), false);
}

// ---- tokenizer ----

struct Attr {
    std::string name;   // lower case
    std::string value;  // raw, references not yet decoded
};

struct Token {
    enum Kind { Text, Start, End } kind = Text;
    size_t begin = 0, end = 0;  // Text: the span in the input
    std::string name;           // Start/End: lower case
    std::vector<Attr> attrs;
};

bool IsRawText(std::string_view name) {
    static constexpr std::array<std::string_view, 9> kRaw = {
        "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"};
    return std::find(kRaw.begin(), kRaw.end(), name) != kRaw.end();
}

bool IsVoid(std::string_view name) {
    static constexpr std::array<std::string_view, 16> kVoid = {
        "area", "base", "br",   "col",   "embed", "hr",    "img",   "input",
        "link", "meta", "param", "source", "track", "wbr", "keygen", "basefont"};
    return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

// Repeated searches of one pattern at increasing positions cost one pass over the input in all, so
// hostile input full of unclosed comments or raw-text elements stays linear.
class ForwardSearch {
  public:
    ForwardSearch(std::string_view text, std::string needle, bool asEndTag)
        : text_(text), needle_(std::move(needle)), asEndTag_(asEndTag) {}
    size_t Find(size_t from) {
        if (found_ != kUnknown && (found_ == std::string_view::npos || found_ >= from)) return found_;
        size_t pos = from;
        for (;;) {
            pos = FindNoCase(text_, needle_, pos);
            if (pos == std::string_view::npos || !asEndTag_) break;
            const size_t after = pos + needle_.size();
            if (after >= text_.size() || IsSpace(text_[after]) || text_[after] == '/' || text_[after] == '>')
                break;
            ++pos;
        }
        found_ = pos;
        return pos;
    }

  private:
    static constexpr size_t kUnknown = static_cast<size_t>(-2);
    std::string_view text_;
    std::string needle_;
    bool asEndTag_;
    size_t found_ = kUnknown;
};

struct TokenizeResult {
    std::vector<Token> tokens;
    bool clean = true;  // nothing ran on past the end
};

// A tag keeps its first attributes only. Real markup has a handful; the bound keeps the duplicate check
// below a constant cost per attribute, so that one tag of hundreds of kilobytes costs one pass.
constexpr size_t kMaxAttributes = 64;

// Parses the attributes and the closing ">" of a tag from pos; returns the position after ">", or npos
// when the input ends inside the tag. Of repeated names the first counts, as in browsers.
size_t ParseTagRest(std::string_view s, size_t pos, std::vector<Attr>* attrs) {
    const size_t n = s.size();
    while (pos < n) {
        while (pos < n && (IsSpace(s[pos]) || s[pos] == '/')) ++pos;
        if (pos >= n) return std::string_view::npos;
        if (s[pos] == '>') return pos + 1;
        const size_t nameStart = pos;
        ++pos;  // a first "=" belongs to the name
        while (pos < n && !IsSpace(s[pos]) && s[pos] != '/' && s[pos] != '>' && s[pos] != '=') ++pos;
        const bool wanted = attrs && attrs->size() < kMaxAttributes;
        Attr attr{wanted ? ToLower(s.substr(nameStart, pos - nameStart)) : std::string(), {}};
        size_t look = pos;
        while (look < n && IsSpace(s[look])) ++look;
        if (look < n && s[look] == '=') {
            pos = look + 1;
            while (pos < n && IsSpace(s[pos])) ++pos;
            if (pos >= n) return std::string_view::npos;
            if (s[pos] == '"' || s[pos] == '\'') {
                const size_t close = s.find(s[pos], pos + 1);
                if (close == std::string_view::npos) return std::string_view::npos;
                if (wanted) attr.value = std::string(s.substr(pos + 1, close - pos - 1));
                pos = close + 1;
            } else {
                const size_t valueStart = pos;
                while (pos < n && !IsSpace(s[pos]) && s[pos] != '>') ++pos;
                if (wanted) attr.value = std::string(s.substr(valueStart, pos - valueStart));
            }
        }
        if (wanted && std::none_of(attrs->begin(), attrs->end(), [&](const Attr& a) { return a.name == attr.name; }))
            attrs->push_back(std::move(attr));
    }
    return std::string_view::npos;
}

TokenizeResult Tokenize(std::string_view s) {
    TokenizeResult r;
    const size_t n = s.size();
    ForwardSearch commentEnd(s, "-->", false);
    std::map<std::string, ForwardSearch> rawEnds;
    auto addText = [&](size_t b, size_t e) {
        if (e <= b) return;
        if (!r.tokens.empty() && r.tokens.back().kind == Token::Text && r.tokens.back().end == b) {
            r.tokens.back().end = e;
            return;
        }
        Token t;
        t.begin = b;
        t.end = e;
        r.tokens.push_back(std::move(t));
    };
    size_t i = 0;
    while (i < n) {
        const size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
            addText(i, n);
            break;
        }
        addText(i, lt);
        const std::string_view rest = s.substr(lt);
        if (rest.starts_with("<!--")) {
            const size_t close = commentEnd.Find(lt + 4);
            if (close == std::string_view::npos) {
                r.clean = false;  // an unclosed comment hides only its own opening
                i = lt + 4;
            } else {
                i = close + 3;
            }
            continue;
        }
        if (rest.starts_with("<!") || rest.starts_with("<?") ||
            (rest.starts_with("</") && rest.size() > 2 && !IsAsciiAlpha(rest[2]))) {
            const size_t close = s.find('>', lt + 2);
            if (close == std::string_view::npos) {
                r.clean = false;
                addText(lt, n);
                break;
            }
            i = close + 1;
            continue;
        }
        const bool endTag = rest.starts_with("</");
        const size_t nameStart = lt + (endTag ? 2 : 1);
        if (nameStart >= n || !IsAsciiAlpha(s[nameStart])) {
            addText(lt, lt + 1);  // a lone "<" is text
            i = lt + 1;
            continue;
        }
        size_t pos = nameStart;
        while (pos < n && !IsSpace(s[pos]) && s[pos] != '/' && s[pos] != '>') ++pos;
        Token t;
        t.kind = endTag ? Token::End : Token::Start;
        t.name = ToLower(s.substr(nameStart, pos - nameStart));
        const size_t after = ParseTagRest(s, pos, endTag ? nullptr : &t.attrs);
        if (after == std::string_view::npos) {
            // The input ends inside the tag: the rest is shown as text rather than swallowed.
            r.clean = false;
            addText(lt, n);
            break;
        }
        i = after;
        if (!endTag && t.name == "plaintext") {
            r.clean = false;
            addText(i, n);
            break;
        }
        if (!endTag && IsRawText(t.name)) {
            auto it = rawEnds.try_emplace(t.name, s, "</" + t.name, true).first;
            const size_t close = it->second.Find(i);
            if (close == std::string_view::npos) {
                r.clean = false;  // unclosed: only the opening tag goes, the rest is read as usual
                continue;
            }
            const size_t closeEnd = ParseTagRest(s, close + 2 + t.name.size(), nullptr);
            if (closeEnd == std::string_view::npos) {
                r.clean = false;
                break;  // the element runs to the end of the input: all of it goes
            }
            i = closeEnd;
            continue;
        }
        r.tokens.push_back(std::move(t));
    }
    return r;
}

// ---- allow-list ----

struct TagRule {
    std::string_view name;
    std::string_view attrs;  // besides the global ones, space-separated
};

constexpr std::array<TagRule, 48> kTags = {{
    {"a", "href name"},
    {"b", ""},
    {"big", ""},
    {"blockquote", ""},
    {"br", ""},
    {"caption", ""},
    {"center", ""},
    {"cite", ""},
    {"code", ""},
    {"dd", ""},
    {"del", ""},
    {"div", ""},
    {"dl", ""},
    {"dt", ""},
    {"em", ""},
    {"font", "color size face"},
    {"h1", ""},
    {"h2", ""},
    {"h3", ""},
    {"h4", ""},
    {"h5", ""},
    {"h6", ""},
    {"hr", "width size noshade"},
    {"i", ""},
    {"img", "src width height alt border"},
    {"ins", ""},
    {"li", "type value"},
    {"nobr", ""},
    {"ol", "type start"},
    {"p", ""},
    {"pre", ""},
    {"s", ""},
    {"small", ""},
    {"span", ""},
    {"strike", ""},
    {"strong", ""},
    {"sub", ""},
    {"sup", ""},
    {"table", "border cellpadding cellspacing width bgcolor"},
    {"tbody", ""},
    {"td", "colspan rowspan width height bgcolor valign nowrap"},
    {"tfoot", ""},
    {"th", "colspan rowspan width height bgcolor valign nowrap"},
    {"thead", ""},
    {"tr", "bgcolor valign"},
    {"tt", ""},
    {"u", ""},
    {"ul", "type"},
}};

const TagRule* FindTag(std::string_view name) {
    for (const auto& rule : kTags)
        if (rule.name == name) return &rule;
    return nullptr;
}

bool HasWord(std::string_view words, std::string_view word) {
    size_t pos = 0;
    while (pos < words.size()) {
        size_t space = words.find(' ', pos);
        if (space == std::string_view::npos) space = words.size();
        if (words.substr(pos, space - pos) == word) return true;
        pos = space + 1;
    }
    return false;
}

// No class and no id: the page's own style sheet gives the program's entries (the operator's lines,
// the visitor's, the notices) their look by class, and content must not be able to take it.
bool AllowsAttr(const TagRule& rule, std::string_view attr) {
    if (attr == "style" || attr == "title" || attr == "align" || attr == "dir") return true;
    return HasWord(rule.attrs, attr);
}

bool AllCharsIn(std::string_view s, std::string_view extra) {
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return IsAsciiAlpha(c) || IsDigit(c) || extra.find(c) != std::string_view::npos;
    });
}

bool HasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// A whole number of at most six digits, or none.
std::optional<long> WholeNumber(std::string_view s) {
    if (s.empty() || s.size() > 6 || !std::all_of(s.begin(), s.end(), IsDigit)) return std::nullopt;
    return std::stol(std::string(s));
}

// A whole number within [min, max].
bool IsBoundedNumber(std::string_view s, long min, long max) {
    const auto v = WholeNumber(s);
    return v && *v >= min && *v <= max;
}

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
    const std::string lower = ToLower(value);
    return std::find(options.begin(), options.end(), lower) != options.end();
}

// ---- colours ----

using Rgb = uint32_t;

struct Colours {
    Rgb text = 0;
    Rgb background = 0;
};

// The colour forms both this reader and the rich-text engine read the same way: "#rgb", "#rrggbb",
// "rgb(r, g, b)" and the basic names. Anything else (alpha, "transparent", system colours) is dropped
// rather than guessed, so that what is compared below is what is drawn.
std::optional<Rgb> ParseColour(std::string_view value) {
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
            rgb = hex.size() == 3 ? (rgb << 8) | (d << 4) | d : (rgb << 4) | d;
        }
        return rgb;
    }
    if (v.starts_with("rgb(") && v.ends_with(')')) {
        std::string_view rest = std::string_view(v).substr(4, v.size() - 5);
        Rgb rgb = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t comma = rest.find(',');
            if ((comma == std::string_view::npos) != (i == 2)) return std::nullopt;
            std::string_view part = TrimSpace(rest.substr(0, comma));
            const bool percent = part.ends_with('%');
            if (percent) part.remove_suffix(1);
            const auto n = WholeNumber(part);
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
    const auto it = kNames.find(v);
    if (it == kNames.end()) return std::nullopt;
    return it->second;
}

std::string ColourText(Rgb rgb) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "#";
    for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 0xF];
    return out;
}

double RelativeLuminance(Rgb rgb) {
    const auto channel = [](Rgb c) {
        const double v = static_cast<double>(c) / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

// Text too close in brightness to what is behind it cannot be read: a contrast ratio below 1.5:1
// (black on white is 21:1; white on yellow 1.07:1).
bool Unreadable(Rgb text, Rgb background) {
    const double a = RelativeLuminance(text) + 0.05;
    const double b = RelativeLuminance(background) + 0.05;
    return std::max(a, b) / std::min(a, b) < 1.5;
}

// ---- style declarations ----

// Text stays between these sizes, whatever a message asks for: smaller is a way to hide it, larger a
// way to push the rest of the page out of view.
constexpr int kMinFontPx = 9;
constexpr int kMaxFontPx = 36;

enum class CssValue { Colour, FontFamily, FontSize, Length, LineHeight, Keywords };

struct CssProperty {
    std::string_view name;
    CssValue kind;
    int maxPx;                    // Length, FontSize, LineHeight: the largest size kept
    std::string_view keywords;    // the words allowed besides (or, for Keywords, instead of) numbers
};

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

struct CssNumber {
    double value = 0;
    std::string_view unit;  // lower case letters or "%", maybe empty
};

// "12px", "1.5em", "-3", "120%": a number of at most eight digits and its unit.
std::optional<CssNumber> ParseCssNumber(std::string_view word) {
    size_t i = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) ++i;
    const size_t start = i;
    while (i < word.size() && (IsDigit(word[i]) || word[i] == '.')) ++i;
    const std::string_view digits = word.substr(start, i - start);
    if (digits.empty() || digits.size() > 8 || std::count(digits.begin(), digits.end(), '.') > 1 || digits == ".")
        return std::nullopt;
    CssNumber n;
    n.value = std::stod(std::string(digits)) * (negative ? -1 : 1);
    n.unit = word.substr(i);
    if (n.unit != "%" && !std::all_of(n.unit.begin(), n.unit.end(), IsAsciiAlpha)) return std::nullopt;
    return n;
}

// Pixels per unit of an absolute or font-relative length (em at the 16 px a browser starts from);
// zero for units not read here.
double PixelsPer(std::string_view unit) {
    if (unit == "px") return 1;
    if (unit == "pt") return 4.0 / 3.0;
    if (unit == "em" || unit == "rem") return 16;
    return 0;
}

std::string Pixels(double px, int min, int max) {
    return std::to_string(static_cast<int>(std::lround(std::clamp(px, static_cast<double>(min), static_cast<double>(max))))) +
           "px";
}

// A length brought into [0, maxPx], or none when it is no length.
std::optional<std::string> BoundedLength(std::string_view word, int maxPx) {
    const auto n = ParseCssNumber(word);
    if (!n) return std::nullopt;
    if (n->unit.empty() && n->value == 0) return std::string("0px");
    const double per = PixelsPer(n->unit);
    if (per == 0) return std::nullopt;
    return Pixels(n->value * per, 0, maxPx);
}

// The value of a declaration as it is kept (sizes brought into their range), or none to drop it.
// Each kind is read strictly, so escapes, comments, url() and expressions never get through.
std::optional<std::string> CssValueKept(const CssProperty& property, std::string_view lowerValue,
                                        std::string_view value, std::optional<Rgb>* colour) {
    std::vector<std::string_view> words;
    for (size_t pos = 0; pos < lowerValue.size();) {
        while (pos < lowerValue.size() && IsSpace(lowerValue[pos])) ++pos;
        const size_t end = std::min(lowerValue.find_first_of(" \t\n\r\f", pos), lowerValue.size());
        if (end > pos) words.push_back(lowerValue.substr(pos, end - pos));
        pos = end;
    }
    if (words.empty()) return std::nullopt;
    if (words.size() == 1 && HasWord(property.keywords, words[0]) && property.kind != CssValue::Keywords)
        return std::string(words[0]);
    switch (property.kind) {
        case CssValue::Colour:
            *colour = ParseColour(lowerValue);
            if (!*colour) return std::nullopt;
            return ColourText(**colour);
        case CssValue::FontFamily:
            if (!std::all_of(value.begin(), value.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x80 || IsAsciiAlpha(c) || IsDigit(c) ||
                           std::string_view(" ,'\"-").find(c) != std::string_view::npos;
                }))
                return std::nullopt;
            return std::string(value);
        case CssValue::Keywords:
            if (!std::all_of(words.begin(), words.end(), [&](std::string_view w) { return HasWord(property.keywords, w); }))
                return std::nullopt;
            return std::string(lowerValue);
        case CssValue::FontSize: {
            if (words.size() != 1) return std::nullopt;
            const auto n = ParseCssNumber(words[0]);
            if (!n) return std::nullopt;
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
                const double times = n->unit == "%" ? n->value / 100 : n->value;
                return std::to_string(static_cast<int>(std::lround(std::clamp(times, 1.0, 3.0) * 100))) + "%";
            }
            const double per = PixelsPer(n->unit);
            if (per == 0) return std::nullopt;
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

struct Declaration {
    std::string_view property;
    std::string value;
};

struct StyleResult {
    std::vector<Declaration> kept;  // normalised, in order
    bool hidden = false;
    std::optional<Rgb> colour, background;
};

StyleResult FilterStyle(std::string_view style) {
    StyleResult result;
    size_t pos = 0;
    while (pos <= style.size()) {
        // Split on ";" outside quotes.
        size_t end = pos;
        char quote = 0;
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
        if (lowerValue.ends_with("!important")) {
            value = TrimSpace(value.substr(0, value.size() - 10));
            lowerValue = ToLower(value);
        }
        if (prop == "display" && lowerValue.starts_with("none")) result.hidden = true;
        if (prop == "visibility" && lowerValue.starts_with("hidden")) result.hidden = true;
        const auto property = std::find_if(kCssProperties.begin(), kCssProperties.end(),
                                           [&](const CssProperty& p) { return p.name == prop; });
        if (property == kCssProperties.end()) continue;
        if (value.empty() || value.size() > 200 || HasControl(value)) continue;
        std::optional<Rgb> colour;
        auto kept = CssValueKept(*property, lowerValue, value, &colour);
        if (!kept) continue;
        // A later declaration of the same property wins, as in a browser.
        std::erase_if(result.kept, [&](const Declaration& d) { return d.property == property->name; });
        result.kept.push_back({property->name, std::move(*kept)});
        if (property->name == "color") result.colour = colour;
        if (property->name == "background-color") result.background = colour;
    }
    return result;
}

std::optional<std::string> CleanUrl(std::string_view raw) {
    std::string url;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') url += c;
    std::string_view v = url;
    while (!v.empty() && static_cast<unsigned char>(v.front()) <= 0x20) v.remove_prefix(1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
    if (v.empty() || HasControl(v)) return std::nullopt;
    return std::string(v);
}

// Hidden elements go whole, whatever their tag: the rich-text engine would show them.
bool IsHidden(const Token& t) {
    for (const Attr& attr : t.attrs)
        if (attr.name == "style") return FilterStyle(DecodeEntities(attr.value)).hidden;
    return false;
}

struct Filtered {
    bool keep = true;
    std::string attrs;  // ready to append after the tag name
    Colours colours;    // what the element's content is drawn in
};

// Sizes in pixels or percent ("120", "50%"); percent only where allowed.
struct Size {
    long value = 0;
    bool percent = false;
};

std::optional<Size> ParseSize(std::string_view v, bool percentAllowed) {
    Size size;
    if (percentAllowed && v.ends_with('%')) {
        size.percent = true;
        v.remove_suffix(1);
    }
    const auto n = WholeNumber(v);
    if (!n) return std::nullopt;
    size.value = *n;
    return size;
}

std::string SizeText(const Size& size) { return std::to_string(size.value) + (size.percent ? "%" : ""); }

// An image fits in a square as wide as the view, its sides scaled together; a table, cell or rule is
// at most as wide as the view (100%) and a cell at most that tall.
void BoundSizes(std::string_view tag, std::optional<Size>& width, std::optional<Size>& height, long maxPx) {
    if (tag == "img") {
        if (width && width->percent) width.reset();
        if (height && height->percent) height.reset();
        if (width && height && width->value > 0 && height->value > 0 &&
            (width->value > maxPx || height->value > maxPx)) {
            const double scale = std::min(static_cast<double>(maxPx) / static_cast<double>(width->value),
                                          static_cast<double>(maxPx) / static_cast<double>(height->value));
            width->value = std::max(1L, std::lround(static_cast<double>(width->value) * scale));
            height->value = std::max(1L, std::lround(static_cast<double>(height->value) * scale));
        }
    }
    if (height && height->percent) height.reset();
    for (std::optional<Size>* side : {&width, &height}) {
        if (*side) (*side)->value = std::min((*side)->value, (*side)->percent ? 100L : maxPx);
    }
}

Filtered FilterAttributes(const TagRule& rule, const std::vector<Attr>& attrs, const SanitizeOptions& options,
                          const std::optional<UrlOrigin>& imageOrigin, Colours parent, bool dropWidth) {
    Filtered f;
    bool hasSrc = false;
    // First what each attribute would keep; sizes and colours are settled together afterwards.
    std::vector<std::pair<std::string_view, std::string>> kept;
    StyleResult style;
    std::optional<Rgb> textAttr, backgroundAttr;
    std::optional<Size> width, height;
    for (const Attr& attr : attrs) {
        if (!AllowsAttr(rule, attr.name)) continue;
        const std::string decoded = DecodeEntities(attr.value);
        const std::string_view v = TrimSpace(decoded);
        std::string value;
        bool ok = false;
        const std::string& n = attr.name;
        if (n == "style") {
            style = FilterStyle(decoded);
            ok = true;
        } else if (n == "title" || n == "alt" || n == "face") {
            ok = v.size() <= 1000;
            for (char c : v) value += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
        } else if (n == "align") {
            ok = IsOneOf(v, {"left", "right", "center", "justify"});
        } else if (n == "valign") {
            ok = IsOneOf(v, {"top", "middle", "bottom", "baseline"});
        } else if (n == "dir") {
            ok = IsOneOf(v, {"ltr", "rtl"});
        } else if (n == "href") {
            const auto link = OpenableLink(decoded);
            ok = link.has_value();
            if (ok) value = *link;
        } else if (n == "src") {
            const auto url = CleanUrl(decoded);
            const auto origin = url ? ParseOrigin(*url) : std::nullopt;
            ok = origin && imageOrigin && *origin == *imageOrigin;
            if (ok) value = *url;
            hasSrc = ok;
        } else if (n == "name") {
            ok = !v.empty() && v.size() <= 100 && AllCharsIn(v, "_-.:");
        } else if (n == "color" || n == "bgcolor") {
            const auto colour = ParseColour(v);
            ok = colour.has_value();
            if (ok) value = ColourText(*colour);
            (n == "color" ? textAttr : backgroundAttr) = colour;
        } else if (n == "size") {
            std::string_view s = v;
            if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
            ok = IsBoundedNumber(s, 0, rule.name == "hr" ? 50 : 7);
        } else if (n == "width" || n == "height") {
            if (n == "width" && dropWidth) continue;
            (n == "width" ? width : height) = ParseSize(v, true);
            ok = true;  // written below, once both sides are known
        } else if (n == "border" || n == "cellpadding" || n == "cellspacing") {
            ok = IsBoundedNumber(v, 0, 20);
        } else if (n == "colspan" || n == "rowspan") {
            ok = IsBoundedNumber(v, 1, 64);
        } else if (n == "start" || n == "value") {
            ok = IsBoundedNumber(v, 0, 99999);
        } else if (n == "type") {
            ok = IsOneOf(v, {"1", "a", "i", "disc", "circle", "square"});
        } else if (n == "nowrap" || n == "noshade") {
            ok = true;
            value = n;
        }
        if (!ok) continue;
        if (value.empty()) value = std::string(v);
        kept.emplace_back(n, std::move(value));
    }
    if (rule.name == "img" && !hasSrc) f.keep = false;
    BoundSizes(rule.name, width, height, std::max(options.maxWidth, 1));

    // A colour that makes the text unreadable on its background goes (the inherited one stays), and
    // then a background that does so with the text's colour: text in the page's own colour on a
    // background of that colour hides as well as white on white.
    const std::optional<Rgb> text = style.colour ? style.colour : textAttr;
    const std::optional<Rgb> background = style.background ? style.background : backgroundAttr;
    f.colours = {text.value_or(parent.text), background.value_or(parent.background)};
    const bool dropText = text && Unreadable(f.colours.text, f.colours.background);
    if (dropText) f.colours.text = parent.text;
    const bool dropBackground = background && Unreadable(f.colours.text, f.colours.background);
    if (dropBackground) f.colours.background = parent.background;

    for (auto& [name, value] : kept) {
        if ((name == "color" && dropText) || (name == "bgcolor" && dropBackground)) continue;
        if (name == "width" || name == "height") {
            const std::optional<Size>& size = name == "width" ? width : height;
            if (!size) continue;
            value = SizeText(*size);
        }
        if (name == "style") {
            value.clear();
            for (const Declaration& d : style.kept) {
                if ((d.property == "color" && dropText) || (d.property == "background-color" && dropBackground))
                    continue;
                if (!value.empty()) value += ';';
                value += d.property;
                value += ':';
                value += d.value;
            }
            if (value.empty()) continue;
        }
        f.attrs += ' ';
        f.attrs += name;
        f.attrs += "=\"";
        AppendEscaped(f.attrs, value, true);
        f.attrs += '"';
    }
    return f;
}

}  // namespace

std::optional<UrlOrigin> ParseOrigin(std::string_view url) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https")) return std::nullopt;
    // Strict parsing already refuses blanks, controls, backslashes and escapes in the host; a user part
    // (even an empty one) would let a link show one host and open another.
    QString host = parsed.host(QUrl::FullyEncoded);
    if (host.isEmpty() || parsed.authority(QUrl::FullyEncoded).contains(u'@') || parsed.port() == 0)
        return std::nullopt;
    if (host.endsWith(u'.')) host.chop(1);
    if (host.contains(u':')) host = u'[' + host + u']';  // an IPv6 address, written as in the URL
    UrlOrigin o;
    o.scheme = scheme.toStdString();
    o.host = host.toStdString();
    o.port = parsed.port(scheme == u"https" ? 443 : 80);
    return o;
}

std::optional<std::string> OpenableLink(std::string_view url) {
    auto cleaned = CleanUrl(url);
    if (!cleaned) return std::nullopt;
    if (StartsWithNoCase(*cleaned, "mailto:")) {
        // Only the address: the headers after "?" (attach=, body=, cc=) would have the mail program do
        // more than start a message to it.
        cleaned->erase(std::min(cleaned->find('?'), cleaned->size()));
        return cleaned;
    }
    if (ParseOrigin(*cleaned)) return cleaned;
    return std::nullopt;
}

std::string SanitizeHtml(std::string_view html, const SanitizeOptions& options) {
    const TokenizeResult tokenized = Tokenize(html);
    const std::vector<Token>& tokens = tokenized.tokens;
    const std::optional<UrlOrigin> imageOrigin =
        options.imageOrigin.empty() ? std::nullopt : ParseOrigin(options.imageOrigin);

    // Pair each end tag with the start tag of the same name it closes, so that a hidden element can be
    // skipped whole and an end tag closes only what its own start opened.
    std::vector<size_t> match(tokens.size(), std::string_view::npos);
    {
        std::map<std::string_view, std::vector<size_t>> open;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            if (t.kind == Token::Start && !IsVoid(t.name)) {
                open[t.name].push_back(i);
            } else if (t.kind == Token::End) {
                auto it = open.find(t.name);
                if (it != open.end() && !it->second.empty()) {
                    match[i] = it->second.back();
                    match[it->second.back()] = i;
                    it->second.pop_back();
                }
            }
        }
    }

    std::string out;
    out.reserve(html.size() + html.size() / 8);
    struct Open {
        std::string_view name;
        size_t token;
        bool stretches = false;  // a table as wide as a share of its container ("100%")
        Colours colours;
    };
    std::vector<Open> stack;
    const Colours pageColours{options.textColour, options.backgroundColour};
    // Cells of a stretching table drop their pixel widths: the rich-text engine keeps a column with a
    // fixed width at exactly that width and leaves the rest of the table empty, where a browser
    // widens the columns to fill it.
    const auto inStretchingTable = [&stack] {
        const auto table = std::find_if(stack.rbegin(), stack.rend(), [](const Open& o) { return o.name == "table"; });
        return table != stack.rend() && table->stretches;
    };
    const auto isPercent = [](const Attr& a) {
        return a.name == "width" && TrimSpace(DecodeEntities(a.value)).ends_with('%');
    };
    auto close = [&](const Open& o) {
        out += "</";
        out += o.name;
        out += '>';
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Token::Text) {
            const std::string_view text = html.substr(t.begin, t.end - t.begin);
            const bool inLink = std::any_of(stack.begin(), stack.end(), [](const Open& o) { return o.name == "a"; });
            if (inLink) {
                AppendEscaped(out, text, false);
            } else {
                AppendLinkedText(out, text);
            }
            continue;
        }
        if (t.kind == Token::End) {
            if (match[i] == std::string_view::npos) continue;
            const auto it = std::find_if(stack.rbegin(), stack.rend(),
                                         [&](const Open& o) { return o.token == match[i]; });
            if (it == stack.rend()) continue;
            const size_t keep = static_cast<size_t>(stack.rend() - it) - 1;
            while (stack.size() > keep) {
                close(stack.back());
                stack.pop_back();
            }
            continue;
        }
        if (IsHidden(t)) {
            if (match[i] != std::string_view::npos) i = match[i];
            continue;
        }
        const TagRule* rule = FindTag(t.name);
        if (!rule) continue;
        const bool dropWidth = (rule->name == "td" || rule->name == "th") && inStretchingTable();
        const Filtered f = FilterAttributes(*rule, t.attrs, options, imageOrigin,
                                            stack.empty() ? pageColours : stack.back().colours, dropWidth);
        if (!f.keep) continue;
        const bool isVoid = IsVoid(t.name);
        if (!isVoid && stack.size() >= kMaxDepth) continue;
        out += '<';
        out += rule->name;
        out += f.attrs;
        out += '>';
        if (!isVoid)
            stack.push_back({rule->name, i,
                             rule->name == "table" && std::any_of(t.attrs.begin(), t.attrs.end(), isPercent),
                             f.colours});
    }
    while (!stack.empty()) {
        close(stack.back());
        stack.pop_back();
    }
    return out;
}

bool EndsAtTopLevel(std::string_view html) {
    const TokenizeResult tokenized = Tokenize(html);
    if (!tokenized.clean) return false;
    // How many of each name are open, so that an end tag without a start costs no search of the stack.
    std::vector<std::string_view> stack;
    std::unordered_map<std::string_view, size_t> open;
    for (const Token& t : tokenized.tokens) {
        if (t.kind == Token::Start && !IsVoid(t.name)) {
            stack.push_back(t.name);
            ++open[t.name];
        } else if (t.kind == Token::End && open[t.name] > 0) {
            for (bool closed = false; !closed;) {
                closed = stack.back() == t.name;
                --open[stack.back()];
                stack.pop_back();
            }
        }
    }
    return stack.empty();
}

std::string ExtractStyleSheet(std::string_view headHtml) {
    std::string sheet;
    size_t pos = 0;
    for (;;) {
        const size_t open = FindNoCase(headHtml, "<style", pos);
        if (open == std::string_view::npos) break;
        const size_t bodyStart = headHtml.find('>', open);
        if (bodyStart == std::string_view::npos) break;
        const size_t closeTag = FindNoCase(headHtml, "</style", bodyStart);
        const size_t bodyEnd = closeTag == std::string_view::npos ? headHtml.size() : closeTag;
        if (!sheet.empty()) sheet += '\n';
        sheet += headHtml.substr(bodyStart + 1, bodyEnd - bodyStart - 1);
        if (closeTag == std::string_view::npos) break;
        pos = closeTag;
    }
    return sheet;
}

}  // namespace morvale::ui
