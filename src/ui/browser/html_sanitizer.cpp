#include "ui/browser/html_sanitizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "ui/browser/sanitizer_links.h"
#include "ui/browser/sanitizer_style.h"
#include "ui/browser/sanitizer_text.h"
#include "ui/browser/sanitizer_tokens.h"

namespace morvale::ui {

using namespace sanitizer;

namespace {

// Deeper nesting is flattened: the rich-text engine lays nested blocks out recursively.
constexpr size_t kMaxDepth = 32;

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

// No class and no id: the page's own style sheet gives the program's entries (the operator's lines,
// the visitor's, the notices) their look by class, and content must not be able to take it.
bool AllowsAttr(const TagRule& rule, std::string_view attr) {
    if (attr == "style" || attr == "title" || attr == "align" || attr == "dir") return true;
    return HasWord(rule.attrs, attr);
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

// The kept declarations of a style as written out, without the colours that were found unreadable.
std::string StyleText(const StyleResult& style, bool dropText, bool dropBackground) {
    std::string text;
    for (const Declaration& d : style.kept) {
        if ((d.property == "color" && dropText) || (d.property == "background-color" && dropBackground)) continue;
        if (!text.empty()) text += ';';
        text += d.property;
        text += ':';
        text += d.value;
    }
    return text;
}

void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value, true);
    out += '"';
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
            value = StyleText(style, dropText, dropBackground);
            if (value.empty()) continue;
        }
        AppendAttribute(f.attrs, name, value);
    }
    return f;
}

// Pairs each end tag with the start tag of the same name it closes (by token index, both ways; npos
// for none), so that a hidden element can be skipped whole and an end tag closes only what its own
// start opened.
std::vector<size_t> MatchTags(const std::vector<Token>& tokens) {
    std::vector<size_t> match(tokens.size(), std::string_view::npos);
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
    return match;
}

// The views sanitise message after message against the same service: its origin is parsed once per
// thread for as long as it stays the same.
const std::optional<UrlOrigin>& ImageOrigin(const std::string& address) {
    thread_local std::string parsedAddress;
    thread_local std::optional<UrlOrigin> origin;  // none for the empty address it starts with
    if (address != parsedAddress) {
        origin = address.empty() ? std::nullopt : ParseOrigin(address);
        parsedAddress = address;
    }
    return origin;
}

}  // namespace

std::string SanitizeHtml(std::string_view html, const SanitizeOptions& options) {
    const TokenizeResult tokenized = Tokenize(html);
    const std::vector<Token>& tokens = tokenized.tokens;
    const std::optional<UrlOrigin>& imageOrigin = ImageOrigin(options.imageOrigin);

    const std::vector<size_t> match = MatchTags(tokens);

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

}  // namespace morvale::ui
