#include "ui/browser/sanitizer_tokens.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "ui/browser/html_sanitizer.h"
#include "ui/browser/sanitizer_text.h"

namespace morvale::ui {
namespace sanitizer {
namespace {

bool IsRawText(std::string_view name) {
    static constexpr std::array<std::string_view, 9> kRaw = {
        "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"};
    return std::find(kRaw.begin(), kRaw.end(), name) != kRaw.end();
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

// A tag keeps its first attributes only. Real markup has a handful; the bound keeps the duplicate check
// below a constant cost per attribute, so that one tag of hundreds of kilobytes costs one pass.
constexpr size_t kMaxAttributes = 64;

// The classes of characters that end the parts of a tag, looked up once per byte: a hostile tag can be
// hundreds of kilobytes long.
enum TagChar : uint8_t { kBlank = 1, kEndsName = 2, kEndsValue = 4, kBeforeName = 8 };
constexpr std::array<uint8_t, 256> kTagChars = [] {
    std::array<uint8_t, 256> table{};
    for (const char c : {' ', '\t', '\n', '\r', '\f'})
        table[static_cast<unsigned char>(c)] = kBlank | kEndsName | kEndsValue | kBeforeName;
    table['/'] = kEndsName | kBeforeName;
    table['>'] = kEndsName | kEndsValue;
    table['='] = kEndsName;
    return table;
}();

bool IsTagChar(char c, TagChar kind) { return (kTagChars[static_cast<unsigned char>(c)] & kind) != 0; }

// Parses the attributes and the closing ">" of a tag from pos; returns the position after ">", or npos
// when the input ends inside the tag. Of repeated names the first counts, as in browsers.
size_t ParseTagRest(std::string_view s, size_t pos, std::vector<Attr>* attrs) {
    const size_t n = s.size();
    while (pos < n) {
        while (pos < n && IsTagChar(s[pos], kBeforeName)) ++pos;
        if (pos >= n) return std::string_view::npos;
        if (s[pos] == '>') return pos + 1;
        const size_t nameStart = pos;
        ++pos;  // a first "=" belongs to the name
        while (pos < n && !IsTagChar(s[pos], kEndsName)) ++pos;
        const std::string_view name = s.substr(nameStart, pos - nameStart);
        std::string_view value;
        size_t look = pos;
        while (look < n && IsTagChar(s[look], kBlank)) ++look;
        if (look < n && s[look] == '=') {
            pos = look + 1;
            while (pos < n && IsTagChar(s[pos], kBlank)) ++pos;
            if (pos >= n) return std::string_view::npos;
            if (s[pos] == '"' || s[pos] == '\'') {
                const size_t close = s.find(s[pos], pos + 1);
                if (close == std::string_view::npos) return std::string_view::npos;
                value = s.substr(pos + 1, close - pos - 1);
                pos = close + 1;
            } else {
                const size_t valueStart = pos;
                while (pos < n && !IsTagChar(s[pos], kEndsValue)) ++pos;
                value = s.substr(valueStart, pos - valueStart);
            }
        }
        // Attributes past the bound are only stepped over: no copies of hostile input.
        if (!attrs || attrs->size() >= kMaxAttributes) continue;
        Attr attr{ToLower(name), std::string(value)};
        if (std::none_of(attrs->begin(), attrs->end(), [&](const Attr& a) { return a.name == attr.name; }))
            attrs->push_back(std::move(attr));
    }
    return std::string_view::npos;
}

}  // namespace

bool IsVoid(std::string_view name) {
    static constexpr std::array<std::string_view, 16> kVoid = {
        "area", "base", "br",   "col",   "embed", "hr",    "img",   "input",
        "link", "meta", "param", "source", "track", "wbr", "keygen", "basefont"};
    return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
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

}  // namespace sanitizer

using sanitizer::FindNoCase;
using sanitizer::IsVoid;
using sanitizer::Token;
using sanitizer::Tokenize;
using sanitizer::TokenizeResult;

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
