// Percent, Base64, GBK and HTML-to-text decoding of server-controlled text.

#include <cstdint>
#include <string_view>

#include "core/gbk.h"
#include "core/html_text.h"
#include "core/text_utils.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto decoded = morvale::UrlDecode(text); decoded && decoded->size() > size) __builtin_trap();
    if (morvale::Base64Decode(text).size() > size) __builtin_trap();
    morvale::GbkToUtf8(text);
    // Tags and references only ever shrink: a reference (4 bytes or more) of an ASCII character becomes
    // 1 byte, one of any other character (6 bytes or more, "&#128;") 4 at most.
    if (morvale::PlainText(text).size() > size) __builtin_trap();
    return 0;
}
