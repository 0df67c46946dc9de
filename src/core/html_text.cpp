/*
 * Reduces an HTML fragment to one line of text in a single left-to-right pass. A "<" followed by a
 * letter, "/", "!" or "?" skips ahead to the next ">". Line-ending tags and CR, LF and tab become
 * one blank through AddBlank. Character references are decoded from a table of named ones, or by
 * NumericReference, which re-encodes the code point as GBK. HtmlOfPlainText goes the other way: it
 * escapes the text and turns line breaks into <br>.
 */
#include "core/html_text.h"

#include <cstdint>

#include "core/gbk.h"
#include "core/text_utils.h"

namespace morvale {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Tags after which the text goes on as on a new line.
bool BreaksLine(std::string_view tag) {
    const bool closing = !tag.empty() && tag[0] == '/';
    std::string name;
    for (std::size_t i = closing ? 1 : 0;
         i < tag.size() && (IsAsciiLetter(tag[i]) || (tag[i] >= '0' && tag[i] <= '9')); ++i) {
        name += Lower(tag[i]);
    }
    // Among opening tags, only <br> breaks a line: "br/" reads as the name "br", while "<p>"
    // breaks nothing until its "</p>".
    if (!closing) return name == "br";
    return name == "p" || name == "div" || name == "li" || name == "tr";
}

void AddBlank(std::string& out) {
    // Never adds a blank at the start or a second one in a row, so "a", CR, LF, tab, "b" becomes
    // "a b".
    if (!out.empty() && out.back() != ' ') out += ' ';
}

// "&#20215;" or "&#x4EF7;" at `at`: its length and the character's GBK bytes; length 0 when none.
std::size_t NumericReference(std::string_view html, std::size_t at, std::string& text) {
    std::size_t i = at + 2;
    const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
    if (hex) ++i;
    const std::size_t digitsAt = i;
    std::uint32_t cp = 0;
    // At most 8 digits are read. A longer run stops at its ninth digit, finds no ";" there, and is
    // left as text; eight digits of either base stay within 32 bits.
    for (; i < html.size() && i - digitsAt < 8; ++i) {
        const char c = html[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (i == digitsAt || i >= html.size() || html[i] != ';') return 0;
    // "&#0;", surrogates and values past 0x10FFFF become "?"; "&#x4EF7;" becomes the character's
    // GBK bytes, or "?" when GB18030 cannot hold it.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) {
        text = "?";
    } else if (cp < 0x20) {
        text = " ";  // a control character (a line break too) shows as a blank
    } else {
        std::string utf8;
        AppendUtf8(utf8, cp);
        text = Utf8ToGbk(utf8, GbkFallback::Question);
    }
    return i + 1 - at;
}

}  // namespace

std::string PlainText(std::string_view html) {
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", " "},
    };
    std::string out;
    // A tag ends at the next ">". Once none is left, no later "<" can start a tag either: the text is
    // read once, however many "<" it holds.
    bool tagEndsLeft = true;
    for (std::size_t i = 0; i < html.size();) {
        const char c = html[i];
        if (c == '<' && tagEndsLeft && i + 1 < html.size() &&
            (IsAsciiLetter(html[i + 1]) || html[i + 1] == '/' || html[i + 1] == '!' || html[i + 1] == '?')) {
            const std::size_t end = html.find('>', i);
            // Once one search finds no ">", no later one could, so each later "<" is copied as
            // text without searching again.
            tagEndsLeft = end != std::string_view::npos;
            if (tagEndsLeft) {
                if (BreaksLine(html.substr(i + 1, end - i - 1))) AddBlank(out);
                i = end + 1;
                continue;
            }
        }
        if (c == '&') {
            std::string text;
            std::size_t length = 0;
            if (i + 1 < html.size() && html[i + 1] == '#') {
                length = NumericReference(html, i, text);
            } else {
                for (const auto& [name, value] : kNamed) {
                    // substr clips at the end of the input, so a cut "&am" at the very end matches
                    // no name and stays text.
                    if (html.substr(i, name.size()) == name) {
                        length = name.size();
                        text = value;
                        break;
                    }
                }
            }
            if (length > 0) {
                out += text;
                i += length;
                continue;
            }
        }
        if (c == '\r' || c == '\n' || c == '\t') {
            AddBlank(out);
        } else {
            out += c;
        }
        ++i;
    }
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    // Blanks at both ends go: " a b " gives "a b", and output made only of blanks gives "".
    return out.substr(first, out.find_last_not_of(' ') + 1 - first);
}

std::string HtmlOfPlainText(std::string_view text) {
    std::string html = ReplaceAll(XmlEscapeText(text), "\"", "&quot;");
    html = ReplaceAll(html, "\r\n", "<br>");
    return ReplaceAll(html, "\n", "<br>");
}

}  // namespace morvale
