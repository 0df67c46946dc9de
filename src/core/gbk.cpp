#include "core/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace morvale {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One converter per thread and direction: iconv_t carries shift state and must not be shared.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as possible of [in, in + left) into out; returns the errno of the stop (0 at
    // the end of the input).
    int Run(const char*& in, size_t& left, std::string& out) {
        char buf[1024];
        while (left > 0) {
            char* dst = buf;
            size_t room = sizeof buf;
            char* src = const_cast<char*>(in);
            const size_t r = iconv(cd_, &src, &left, &dst, &room);
            const int err = r == static_cast<size_t>(-1) ? errno : 0;
            in = src;
            out.append(buf, static_cast<size_t>(dst - buf));
            if (err != 0 && err != E2BIG) {
                Reset();
                return err;
            }
        }
        return 0;
    }

    void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  private:
    iconv_t cd_;
};

Converter& FromGbk() {
    thread_local Converter c("UTF-8", "GB18030");
    return c;
}

Converter& ToGbk() {
    thread_local Converter c("GB18030", "UTF-8");
    return c;
}

constexpr std::string_view kEuroUtf8 = "\xE2\x82\xAC";

bool IsLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool IsDigit(unsigned char b) { return b >= 0x30 && b <= 0x39; }
bool IsTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// Length and code point of the UTF-8 sequence at in; length 0 when it is not a valid sequence.
size_t DecodeUtf8(const unsigned char* in, size_t left, char32_t& cp) {
    const unsigned char b = in[0];
    size_t len = 0;
    char32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (left < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((in[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (in[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    std::string out;
    out.reserve(gbk.size() * 3 / 2);
    Converter& conv = FromGbk();
    const char* in = gbk.data();
    size_t left = gbk.size();
    while (left > 0) {
        if (!conv.ok() || conv.Run(in, left, out) != 0) {
            // An invalid lead byte, or a lead byte whose sequence is invalid or cut short: one
            // replacement for the lead byte, and the next byte starts afresh (it may be ASCII).
            const unsigned char b = static_cast<unsigned char>(*in);
            if (b < 0x80) {
                out += static_cast<char>(b);
            } else if (b == 0x80) {
                out += kEuroUtf8;  // GBK's single-byte euro sign; GB18030 spells it A2 E3
            } else {
                out += kReplacementUtf8;
            }
            ++in;
            --left;
        }
    }
    return out;
}

std::string Utf8ToGbk(std::string_view utf8, GbkFallback fallback) {
    std::string out;
    out.reserve(utf8.size());
    Converter& conv = ToGbk();
    const char* in = utf8.data();
    size_t left = utf8.size();
    while (left > 0) {
        if (conv.ok() && conv.Run(in, left, out) == 0) break;
        char32_t cp = 0xFFFD;
        size_t len = DecodeUtf8(reinterpret_cast<const unsigned char*>(in), left, cp);
        if (len == 0) {
            len = 1;
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (fallback == GbkFallback::CharRef) {
            out += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
        } else {
            out += '?';
        }
        in += len;
        left -= len;
    }
    return out;
}

std::size_t GbkCharLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (at + 1 >= text.size() || !IsLead(byte(at))) return 1;
    if (IsTrail(byte(at + 1))) return 2;
    const bool fourBytes =
        IsDigit(byte(at + 1)) && at + 3 < text.size() && IsLead(byte(at + 2)) && IsDigit(byte(at + 3));
    return fourBytes ? 4 : 1;
}

std::string_view GbkPrefix(std::string_view text, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t step = GbkCharLength(text, end);
        if (end + step > maxBytes) break;
        end += step;
    }
    return text.substr(0, end);
}

}  // namespace morvale
