#include "ui/browser/html_sanitizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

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

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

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
            AppendUtf8(out, static_cast<uint32_t>(cp));
            i = j;
            continue;
        }
        while (j < s.size() && j - i <= 10 && (IsAsciiAlpha(s[j]) || IsDigit(s[j]))) ++j;
        const auto it = kNamed.find(ToLower(s.substr(i + 1, j - i - 1)));
        if (it != kNamed.end()) {
            if (j < s.size() && s[j] == ';') ++j;
            AppendUtf8(out, it->second);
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

// Parses the attributes and the closing ">" of a tag from pos; returns the position after ">", or npos
// when the input ends inside the tag.
size_t ParseTagRest(std::string_view s, size_t pos, std::vector<Attr>* attrs) {
    const size_t n = s.size();
    while (pos < n) {
        while (pos < n && (IsSpace(s[pos]) || s[pos] == '/')) ++pos;
        if (pos >= n) return std::string_view::npos;
        if (s[pos] == '>') return pos + 1;
        const size_t nameStart = pos;
        ++pos;  // a first "=" belongs to the name
        while (pos < n && !IsSpace(s[pos]) && s[pos] != '/' && s[pos] != '>' && s[pos] != '=') ++pos;
        Attr attr{ToLower(s.substr(nameStart, pos - nameStart)), {}};
        size_t look = pos;
        while (look < n && IsSpace(s[look])) ++look;
        if (look < n && s[look] == '=') {
            pos = look + 1;
            while (pos < n && IsSpace(s[pos])) ++pos;
            if (pos >= n) return std::string_view::npos;
            if (s[pos] == '"' || s[pos] == '\'') {
                const size_t close = s.find(s[pos], pos + 1);
                if (close == std::string_view::npos) return std::string_view::npos;
                attr.value = std::string(s.substr(pos + 1, close - pos - 1));
                pos = close + 1;
            } else {
                const size_t valueStart = pos;
                while (pos < n && !IsSpace(s[pos]) && s[pos] != '>') ++pos;
                attr.value = std::string(s.substr(valueStart, pos - valueStart));
            }
        }
        if (attrs && std::none_of(attrs->begin(), attrs->end(),
                                  [&](const Attr& a) { return a.name == attr.name; }))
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

bool AllowsAttr(const TagRule& rule, std::string_view attr) {
    if (attr == "class" || attr == "style" || attr == "title" || attr == "align" || attr == "dir") return true;
    size_t pos = 0;
    while (pos < rule.attrs.size()) {
        size_t space = rule.attrs.find(' ', pos);
        if (space == std::string_view::npos) space = rule.attrs.size();
        if (rule.attrs.substr(pos, space - pos) == attr) return true;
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
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// A whole number within [min, max], optionally followed by "%" when percent is allowed.
bool IsBoundedNumber(std::string_view s, long min, long max, bool percent) {
    if (percent && !s.empty() && s.back() == '%') s.remove_suffix(1);
    if (s.empty() || s.size() > 6 || !AllCharsIn(s, "") || !std::all_of(s.begin(), s.end(), IsDigit))
        return false;
    const long v = std::stol(std::string(s));
    return v >= min && v <= max;
}

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
    const std::string lower = ToLower(value);
    return std::find(options.begin(), options.end(), lower) != options.end();
}

// Numbers inside a CSS value stay small and positive: huge or negative sizes and offsets are the
// tools of content that covers or hides the rest of the page.
bool CssNumbersBounded(std::string_view value) {
    for (size_t i = 0; i < value.size();) {
        const char c = value[i];
        if (c == '#' || IsAsciiAlpha(c) || c == '_') {
            // A colour or a name: its digits are no size.
            ++i;
            while (i < value.size() && (IsAsciiAlpha(value[i]) || IsDigit(value[i]) || value[i] == '-' ||
                                        value[i] == '_'))
                ++i;
            continue;
        }
        if (c == '-' && i + 1 < value.size() && (IsDigit(value[i + 1]) || value[i + 1] == '.')) return false;
        if (IsDigit(c)) {
            size_t j = i;
            while (j < value.size() && IsDigit(value[j])) ++j;
            if (j - i > 3 || std::stol(std::string(value.substr(i, j - i))) > 200) return false;
            i = j;
            continue;
        }
        ++i;
    }
    return true;
}

bool CssFunctionsAllowed(std::string_view lowerValue) {
    for (size_t open = lowerValue.find('('); open != std::string_view::npos;
         open = lowerValue.find('(', open + 1)) {
        const std::string_view before = lowerValue.substr(0, open);
        if (!before.ends_with("rgb") && !before.ends_with("rgba")) return false;
        const size_t close = lowerValue.find(')', open);
        if (close == std::string_view::npos) return false;
        if (!AllCharsIn(lowerValue.substr(open + 1, close - open - 1), " ,.%")) return false;
    }
    return lowerValue.find(')') == std::string_view::npos || lowerValue.find('(') != std::string_view::npos;
}

struct StyleResult {
    std::string style;  // kept declarations, normalised
    bool hidden = false;
};

StyleResult FilterStyle(std::string_view style) {
    static constexpr std::array<std::string_view, 20> kProps = {
        "color",       "background-color", "font-family",  "font-size",     "font-style",
        "font-weight", "text-decoration",  "text-align",   "text-indent",   "line-height",
        "white-space", "vertical-align",   "margin",       "margin-top",    "margin-bottom",
        "margin-left", "margin-right",     "letter-spacing", "word-spacing", "font-variant"};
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
        const std::string lowerValue = ToLower(value);
        if (prop == "display" && TrimSpace(lowerValue).starts_with("none")) result.hidden = true;
        if (prop == "visibility" && TrimSpace(lowerValue).starts_with("hidden")) result.hidden = true;
        if (std::find(kProps.begin(), kProps.end(), prop) == kProps.end()) continue;
        if (value.empty() || value.size() > 200 || HasControl(value)) continue;
        // Escapes, comments and any function but a colour could smuggle a URL or an expression in.
        if (!AllCharsIn(lowerValue, " #%.,'\"()+-!") &&
            (prop != "font-family" || !std::all_of(lowerValue.begin(), lowerValue.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x80 || IsAsciiAlpha(c) || IsDigit(c) ||
                       std::string_view(" ,'\"-").find(c) != std::string_view::npos;
            })))
            continue;
        if (!CssFunctionsAllowed(lowerValue) || !CssNumbersBounded(lowerValue)) continue;
        if (!result.style.empty()) result.style += ';';
        result.style += prop;
        result.style += ':';
        result.style += value;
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
};

Filtered FilterAttributes(const TagRule& rule, const std::vector<Attr>& attrs,
                          const std::optional<UrlOrigin>& imageOrigin) {
    Filtered f;
    bool hasSrc = false;
    for (const Attr& attr : attrs) {
        if (!AllowsAttr(rule, attr.name)) continue;
        const std::string decoded = DecodeEntities(attr.value);
        const std::string_view v = TrimSpace(decoded);
        std::string value;
        bool ok = false;
        const std::string& n = attr.name;
        if (n == "style") {
            value = FilterStyle(decoded).style;
            ok = !value.empty();
        } else if (n == "class") {
            ok = v.size() <= 200 && AllCharsIn(v, " _-");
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
            ok = !v.empty() && v.size() <= 20 && AllCharsIn(v, "#");
        } else if (n == "size") {
            std::string_view s = v;
            if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
            ok = IsBoundedNumber(s, 0, rule.name == "hr" ? 50 : 7, false);
        } else if (n == "width" || n == "height") {
            ok = IsBoundedNumber(v, 0, 4096, true);
        } else if (n == "border" || n == "cellpadding" || n == "cellspacing") {
            ok = IsBoundedNumber(v, 0, 20, false);
        } else if (n == "colspan" || n == "rowspan") {
            ok = IsBoundedNumber(v, 1, 64, false);
        } else if (n == "start" || n == "value") {
            ok = IsBoundedNumber(v, 0, 99999, false);
        } else if (n == "type") {
            ok = IsOneOf(v, {"1", "a", "i", "disc", "circle", "square"});
        } else if (n == "nowrap" || n == "noshade") {
            ok = true;
            value = n;
        }
        if (!ok) continue;
        if (value.empty()) value = std::string(v);
        f.attrs += ' ';
        f.attrs += n;
        f.attrs += "=\"";
        AppendEscaped(f.attrs, value, true);
        f.attrs += '"';
    }
    if (rule.name == "img" && !hasSrc) f.keep = false;
    return f;
}

}  // namespace

std::optional<UrlOrigin> ParseOrigin(std::string_view url) {
    UrlOrigin o;
    size_t pos;
    if (StartsWithNoCase(url, "http://")) {
        o.scheme = "http";
        o.port = 80;
        pos = 7;
    } else if (StartsWithNoCase(url, "https://")) {
        o.scheme = "https";
        o.port = 443;
        pos = 8;
    } else {
        return std::nullopt;
    }
    size_t end = pos;
    while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#') ++end;
    const std::string_view authority = url.substr(pos, end - pos);
    if (authority.empty() || HasControl(authority) ||
        authority.find_first_of("@\\ %") != std::string_view::npos)
        return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    if (!port.empty()) {
        if (!IsBoundedNumber(port, 1, 65535, false)) return std::nullopt;
        o.port = static_cast<int>(std::stol(std::string(port)));
    }
    o.host = ToLower(host);
    if (o.host.ends_with('.')) o.host.pop_back();
    return o;
}

std::optional<std::string> OpenableLink(std::string_view url) {
    auto cleaned = CleanUrl(url);
    if (!cleaned) return std::nullopt;
    if (StartsWithNoCase(*cleaned, "mailto:")) return cleaned;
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
    };
    std::vector<Open> stack;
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
        std::vector<Attr> cellAttrs;
        if (dropWidth)
            std::copy_if(t.attrs.begin(), t.attrs.end(), std::back_inserter(cellAttrs),
                         [](const Attr& a) { return a.name != "width"; });
        const Filtered f = FilterAttributes(*rule, dropWidth ? cellAttrs : t.attrs, imageOrigin);
        if (!f.keep) continue;
        const bool isVoid = IsVoid(t.name);
        if (!isVoid && stack.size() >= kMaxDepth) continue;
        out += '<';
        out += rule->name;
        out += f.attrs;
        out += '>';
        if (!isVoid)
            stack.push_back({rule->name, i,
                             rule->name == "table" && std::any_of(t.attrs.begin(), t.attrs.end(), isPercent)});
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
    std::vector<std::string_view> stack;
    for (const Token& t : tokenized.tokens) {
        if (t.kind == Token::Start && !IsVoid(t.name)) {
            stack.push_back(t.name);
        } else if (t.kind == Token::End) {
            const auto it = std::find(stack.rbegin(), stack.rend(), t.name);
            if (it != stack.rend()) stack.resize(static_cast<size_t>(stack.rend() - it) - 1);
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
