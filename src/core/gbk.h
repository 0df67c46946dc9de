#pragma once

// Conversion between the bytes that wire, files and model hold and the UTF-8 of the user interface and
// the command-line output. Those bytes are called GBK throughout; they are GB18030, GBK's superset:
// every GBK text means the same, and the four-byte sequences GB18030 adds (lead 0x81-0xFE, digit
// 0x30-0x39, lead, digit) hold every other Unicode character, emoji included. Thread-safe; every call
// works on its own converter state.
//
// Code that walks these bytes must take a four-byte sequence whole (GbkCharLength): its second and
// fourth bytes are ASCII digits, and cutting after its second byte leaves two broken halves.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvale {

// Invalid or truncated sequences become U+FFFD. A lone 0x80, which older data may hold for the euro
// sign, stays "€".
std::string GbkToUtf8(std::string_view gbk);

// What replaces a character that cannot be encoded: invalid UTF-8, and the few private-use code points
// GB18030 maps elsewhere. Every valid character outside those is encoded as it is.
enum class GbkFallback {
    Question,  // "?" (plain text)
    CharRef,   // a numeric character reference such as "&#59277;" (text placed inside HTML)
};

// Invalid UTF-8 bytes are replaced like unencodable characters (as U+FFFD for CharRef).
std::string Utf8ToGbk(std::string_view utf8, GbkFallback fallback);

// The length of the character at text[at] (at < text.size()): 4 for a four-byte sequence, 2 for a lead
// byte and its trail (0x40-0xFE but 0x7F), 1 for anything else (ASCII, a stray byte, a cut sequence).
std::size_t GbkCharLength(std::string_view text, std::size_t at);

// The longest start of text of at most maxBytes bytes that ends between two characters.
std::string_view GbkPrefix(std::string_view text, std::size_t maxBytes);

}  // namespace morvale
