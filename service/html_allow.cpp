/*
 * Sanitizes HTML in a single scan. Text passes through with ">" escaped, comments and script or
 * style elements are dropped with their content, and tags outside a fixed list vanish while the
 * text between them stays. Kept tags are rebuilt with lowercase names, and their attributes go
 * through KeptAttributes. That function keeps only a short list, accepts link targets only by
 * scheme or root-relative path, optionally rewrites them through the caller's LinkRewrite, and
 * writes every value in single quotes with quotes and angle brackets escaped.
 */
#include "service/html_allow.h"

#include <algorithm>
#include <array>

namespace morvale::service {
namespace {

constexpr std::array<std::string_view, 16> kTags = {"a",  "b",  "br", "div",  "em",     "font", "i",  "img",
                                                    "li", "ol", "p",  "span", "strong", "u",    "ul", "hr"};
constexpr std::array<std::string_view, 6> kAttrs = {"class", "color", "size", "face", "href", "src"};

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool SafeUrl(std::string_view value) {
    const std::string v = Lower(value);
    return v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0 || v.rfind("mailto:", 0) == 0 ||
           (v.rfind("/", 0) == 0 && v.rfind("//", 0) != 0);
}

std::string AttrValue(std::string_view value) {
    std::string out;
    // All four characters are escaped, so a value can neither leave the single quotes written
    // around it nor open a tag.
    for (char c : value) {
        if (c == '\'')
            out += "&#39;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The attributes of a kept tag, from the text between its name and its ">".
std::string KeptAttributes(std::string_view text, const LinkRewrite& link) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !IsNameChar(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && IsNameChar(text[i])) ++i;
        const std::string name = Lower(text.substr(start, i - start));
        while (i < text.size() && text[i] == ' ') ++i;
        std::string_view value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && text[i] == ' ') ++i;
            // A quoted value runs to its matching quote and an unquoted one to the next
            // whitespace; an unclosed quote takes the rest of the text. Example: in ` href="/a b"
            // x`, the value is "/a b" and scanning resumes after the closing quote.
            const char quote = i < text.size() && (text[i] == '"' || text[i] == '\'') ? text[i] : 0;
            const std::size_t from = quote ? i + 1 : i;
            std::size_t end = quote ? text.find(quote, from) : text.find_first_of(" \t\r\n", from);
            if (end == std::string_view::npos) end = text.size();
            value = text.substr(from, end - from);
            i = quote && end < text.size() ? end + 1 : end;
        }
        // The value has already been consumed at this point, so a dropped attribute's value is
        // never read back as further attribute names.
        if (name.empty() || std::find(kAttrs.begin(), kAttrs.end(), name) == kAttrs.end()) continue;
        if ((name == "href" || name == "src") && !SafeUrl(value)) continue;
        const bool url = name == "href" || name == "src";
        // The output is always name='escaped value', whatever quoting the input used.
        out += " " + name + "='" + AttrValue(url && link ? link(value) : std::string(value)) + "'";
        // Each kept link opens in a new window with no access to its opener and no referrer sent.
        if (name == "href") out += " target='_blank' rel='noopener noreferrer'";
    }
    return out;
}

}  // namespace

std::string AllowedHtml(std::string_view html, const LinkRewrite& link) {
    std::string out;
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c != '<') {
            // A ">" in text is escaped; every other character, "&" included, passes as written.
            out += c == '>' ? std::string("&gt;") : std::string(1, c);
            ++i;
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {  // a comment goes whole
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        std::size_t n = i + (closing ? 2 : 1);
        const std::size_t nameStart = n;
        while (n < html.size() && IsNameChar(html[n])) ++n;
        const std::size_t end = html.find('>', n);
        // A "<" followed by no name character, as in "a < b" or "<>", or with no later ">", is
        // treated as text: it is escaped and scanning moves on by one character.
        if (n == nameStart || end == std::string_view::npos) {  // no tag: a "<" of the text
            out += "&lt;";
            ++i;
            continue;
        }
        const std::string name = Lower(html.substr(nameStart, n - nameStart));
        i = end + 1;
        if (!closing && (name == "script" || name == "style")) {  // and what they hold
            // The search runs on a lowercased copy of the rest, so "</SCRIPT" ends "<script"; an
            // unclosed script or style drops everything to the end of the input.
            const std::size_t close = Lower(html.substr(i)).find("</" + name);
            const std::size_t closeEnd = close == std::string::npos ? close : html.find('>', i + close);
            i = closeEnd == std::string_view::npos ? html.size() : closeEnd + 1;
            continue;
        }
        // An unlisted tag is dropped, but its content lies outside the tag and stays as text.
        if (std::find(kTags.begin(), kTags.end(), name) == kTags.end()) continue;
        // Closing tags are written back without attributes.
        out += closing ? "</" + name + ">" : "<" + name + KeptAttributes(html.substr(n, end - n), link) + ">";
    }
    return out;
}

}  // namespace morvale::service
