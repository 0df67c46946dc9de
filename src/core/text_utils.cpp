/*
 * Byte-level helpers: Base64, hex, URL and XML escaping and Latin-1-to-UTF-8 conversion each walk
 * the input byte by byte without any character-set conversion, and splitting and trimming work the
 * same way. Date-times are doubles counting days from 1899-12-30. SplitDateTime turns one into
 * whole days and milliseconds, and the std::chrono calendar in CivilFromDays and DaysFromCivil
 * turns days into a date and back. DecodeDateTime, EncodeDateTime, the formatter and the parser
 * all build on these. The remaining functions use POSIX calls to find a per-user temporary
 * directory and to match a path against the running executable.
 */
#include "core/text_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace morvale {

namespace {

// Scales the date-time fraction: 0.5 of a day is 43200000 ms, noon.
constexpr std::int64_t kMsPerDay = 86400000;
// Days from 1899-12-30 (day 0 of the date-time) to 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 25569;

// Position 0..63 in the standard alphabet, or -1 for any other byte, which Base64Decode then
// skips.
int Base64Index(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Value 0..15 of one hex digit in either case, or -1.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first test escapes bytes below 0x21 and from 0x80 up. The switch picks the printable bytes
// that carry meaning in a query; '/', '?', ':', letters and digits pass unchanged.
bool NeedsUrlEscape(unsigned char c) {
    if (c < 0x21 || c > 0x7E) return c != 0x7F;
    switch (c) {
        case '*':
        case '#':
        case '%':
        case '<':
        case '>':
        case '[':
        case ']':
        case '+':
        case '=':
        case '&':
        case '"':
            return true;
        default:
            return false;
    }
}

// Folds only A-Z, so bytes from 0x80 up, as in GBK text, never change.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsTrimByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Days since 1970-01-01 of a proleptic Gregorian date. A month or day past its end runs on into the
// next year or month.
std::int64_t DaysFromCivil(int y, int m, int d) {
    using namespace std::chrono;
    // Months are added to January of the year, so month 13 of 2020 becomes January 2021. The day
    // offset is then added as plain days, so day 32 of January lands on 1 February.
    const year_month yearMonth = year{y} / January + months{m - 1};
    return (sys_days{yearMonth / 1} + days{d - 1}).time_since_epoch().count();
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    // z counts days from 1970-01-01, so 0 gives 1970-01-01.
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{z}}};
    year = static_cast<int>(date.year());
    month = static_cast<int>(static_cast<unsigned>(date.month()));
    day = static_cast<int>(static_cast<unsigned>(date.day()));
}

// The calendar the date-time covers: 0001-01-01 to 9999-12-31. Beyond it the millisecond count
// would overflow, so such values (a malformed server time) are not shown as dates.
constexpr double kFirstDay = -693593;
constexpr double kLastDay = 2958465;

// NaN fails both comparisons and so counts as outside. The bounds include the whole of the last
// day, up to but not including day 2958466.
bool InCalendar(DateTime value) { return value > kFirstDay - 1 && value < kLastDay + 1; }

// Whole days and milliseconds of the day; negative values count the date towards the past and the
// fraction as a positive time of day, as the day-count representation defines. Values outside the
// calendar are taken as its nearest end.
void SplitDateTime(DateTime value, std::int64_t& day, std::int64_t& ms) {
    // NaN becomes day 0 (1899-12-30 00:00) and out-of-range values are clamped, so the integer
    // conversions below cannot overflow.
    if (std::isnan(value)) value = 0;
    if (!InCalendar(value)) value = value < 0 ? kFirstDay : kLastDay;
    if (value >= 0) {
        // Rounding the total to whole milliseconds first lets a value just below midnight carry
        // over: 0.99999999999 gives day 1 and ms 0, never a time of 86400000 ms.
        const auto total = static_cast<std::int64_t>(std::llround(value * kMsPerDay));
        day = total / kMsPerDay;
        ms = total % kMsPerDay;
        return;
    }
    // For -1.25 the day is -1 and the time is (-1 - -1.25) x 86400000 = 21600000 ms, 06:00. The
    // fraction counts forward within the day even though the value is negative.
    day = static_cast<std::int64_t>(std::trunc(value));
    ms = std::llround((static_cast<double>(day) - value) * kMsPerDay);
    // Rounding can reach a full day, as with -1.9999999999. That is midnight of the day before, so
    // the day moves one back and the time becomes zero.
    if (ms >= kMsPerDay) {
        day -= 1;
        ms = 0;
    }
}

void AppendPadded(std::string& out, int value, int width) {
    char buf[16];
    // %0*d pads with zeros up to width; a wider value is written in full, not cut.
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

bool ParseFixedNumber(std::string_view text, size_t pos, size_t width, int& out) {
    // Fails when the field runs past the text. Only 0-9 count, so a sign or a blank rejects the
    // field.
    if (pos + width > text.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: February 1900 has 28 days, February 2000 has 29. month must already be
    // 1..12, which ParseDate checks before calling.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ParseDate(std::string_view t, DateTimeParts& p) {
    // Only the exact form yyyy-mm-dd is accepted. The && chain stops at the first failure, so
    // DaysInMonth only sees a checked month, and "2023-02-29" is refused.
    return t.size() == 10 && t[4] == '-' && t[7] == '-' && ParseFixedNumber(t, 0, 4, p.year) &&
           ParseFixedNumber(t, 5, 2, p.month) && ParseFixedNumber(t, 8, 2, p.day) && p.year >= 1 &&
           p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= DaysInMonth(p.year, p.month);
}

bool ParseTime(std::string_view t, DateTimeParts& p) {
    // Accepts exactly hh:nn:ss with hour 0..23 and minute and second 0..59; a second of 60 is
    // refused.
    return t.size() == 8 && t[2] == ':' && t[5] == ':' && ParseFixedNumber(t, 0, 2, p.hour) &&
           ParseFixedNumber(t, 3, 2, p.minute) && ParseFixedNumber(t, 6, 2, p.second) && p.hour < 24 &&
           p.minute < 60 && p.second < 60;
}

}  // namespace

std::string Base64Decode(std::string_view text) {
    std::string out;
    // Reserves three bytes for each full group of four, plus room for a final partial group.
    out.reserve(text.size() / 4 * 3 + 3);
    int group[4];
    int n = 0;
    for (unsigned char c : text) {
        const int idx = Base64Index(c);
        if (idx < 0) continue;
        group[n++] = idx;
        if (n == 4) {
            // Four 6-bit indexes hold 24 bits, which are cut into three bytes: indexes 19, 22, 5,
            // 46 give 77, 97, 110.
            out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
            out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
            out += static_cast<char>(((group[2] & 3) << 6) | group[3]);
            n = 0;
        }
    }
    // A leftover of 2 indexes carries one whole byte and 3 carry two. A single leftover index
    // holds only 6 bits and is dropped.
    if (n >= 2) out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
    if (n == 3) out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
    return out;
}

std::string HexLower(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first, so byte 0xAB gives "ab".
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // Bytes are taken unsigned, so a GBK byte such as 0xB0 becomes "%B0" and never a negative
        // index into kHex.
        if (NeedsUrlEscape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A '%' with fewer than two bytes after it, as in "abc%4", makes the whole decode
            // fail.
            if (text.size() - i < 3) return std::nullopt;
            const int hi = HexValue(static_cast<unsigned char>(text[i + 1]));
            const int lo = HexValue(static_cast<unsigned char>(text[i + 2]));
            // A valid escape consumes its two digits. Decoded bytes are not examined again, so
            // "%2B" stays '+' and does not turn into a blank.
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                // For "%zz" the '%' is kept, and the next two passes copy both 'z' bytes as
                // ordinary text.
                out += c;
            }
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    // After this clamp, the 4-byte branch below is reached only for 0x10000..0x10FFFF.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
    const auto cp = static_cast<std::uint32_t>(codePoint);
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC3 0xA9.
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

std::string Latin1ToUtf8(std::string_view bytes) {
    const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    std::string out;
    // Every byte from 0x80 up becomes exactly two UTF-8 bytes, since its code point is below
    // 0x800, so this reserve is the exact final size.
    out.reserve(bytes.size() + static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), high)));
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII runs (most of the text) go over in one copy; each byte above them takes two.
        const std::size_t run =
            static_cast<std::size_t>(std::find_if(bytes.begin() + i, bytes.end(), high) - bytes.begin());
        out.append(bytes, i, run - i);
        for (i = run; i < bytes.size() && high(bytes[i]); ++i)
            AppendUtf8(out, static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

namespace {

// Markup characters become entities; quotes only where an attribute value needs them.
std::string XmlEscape(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    // Each byte is replaced on its own, so an existing entity is escaped again: "&lt;" becomes
    // "&amp;lt;".
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += quotes ? "&apos;" : "'";
                break;
            case '"':
                out += quotes ? "&quot;" : "\"";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// For element content, quotes stay as they are.
std::string XmlEscapeText(std::string_view text) { return XmlEscape(text, false); }

std::string XmlEscapeAttr(std::string_view text) { return XmlEscape(text, true); }

std::vector<std::string> Split(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> pieces;
    // With ",": "a,,b" gives "a", "", "b", and "a," gives "a" and an empty last piece.
    if (text.empty()) return pieces;
    if (delimiter.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(delimiter, start);
        if (pos == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, pos - start));
        // The search resumes after the delimiter, so overlapping matches are cut only once: "aaa"
        // split at "aa" gives "" and "a".
        start = pos + delimiter.size();
    }
}

std::string Trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsTrimByte(text[b])) ++b;
    while (e > b && IsTrimByte(text[e - 1])) --e;
    // A text made only of trim bytes leaves b == e and gives an empty string.
    return std::string(text.substr(b, e - b));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Texts of different lengths can never match, so the length is checked first.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
    if (find.empty()) return std::string(text);
    std::string out;
    size_t start = 0;
    for (;;) {
        // The search runs on the source text, never on out: ReplaceAll("aaa", "aa", "b") gives
        // "ba".
        const size_t pos = text.find(find, start);
        if (pos == std::string_view::npos) break;
        out.append(text.substr(start, pos - start));
        out.append(replacement);
        start = pos + find.size();
    }
    out.append(text.substr(start));
    return out;
}

// 28800 s is the fixed eight-hour offset. Seconds 0 give 25569 + 1/3, which is 1970-01-01 08:00
// whatever the local zone is.
DateTime UnixToLocal(std::int64_t seconds) {
    // Added in floating point: a server time near the integer limits must not wrap into the past.
    return (static_cast<double>(seconds) + 28800.0) / 86400.0 + static_cast<double>(kUnixEpochDay);
}

// The same UTC+8 conversion applies here, unlike NowDateTime, which uses the machine's zone.
DateTime ServiceNow() { return UnixToLocal(static_cast<std::int64_t>(std::time(nullptr))); }

DateTime NowDateTime() {
    timespec ts{};
    // localtime_r applies the local zone to the seconds. The milliseconds come from the
    // nanoseconds, truncated.
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    DateTimeParts p;
    p.year = local.tm_year + 1900;
    p.month = local.tm_mon + 1;
    p.day = local.tm_mday;
    p.hour = local.tm_hour;
    p.minute = local.tm_min;
    p.second = local.tm_sec;
    p.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return EncodeDateTime(p);
}

DateTimeParts DecodeDateTime(DateTime value) {
    std::int64_t day = 0, ms = 0;
    SplitDateTime(value, day, ms);
    DateTimeParts p;
    // day counts from 1899-12-30; subtracting kUnixEpochDay gives the days since 1970 that
    // CivilFromDays expects.
    CivilFromDays(day - kUnixEpochDay, p.year, p.month, p.day);
    // ms 45296789 gives 12:34:56.789.
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

DateTime EncodeDateTime(const DateTimeParts& p) {
    // 2000-01-01 is 10957 days after 1970-01-01, plus 25569 gives 36526.
    const std::int64_t day = DaysFromCivil(p.year, p.month, p.day) + kUnixEpochDay;
    const double frac =
        static_cast<double>(((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond) / kMsPerDay;
    // For a day before 1899-12-30 the time is subtracted, which mirrors SplitDateTime: day -1 at
    // 06:00 is -1.25.
    return day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac;
}

std::string FormatDateTime(std::string_view format, DateTime value) {
    // This is checked before decoding, so NaN and out-of-range values give an empty text instead
    // of the clamped end date.
    if (!InCalendar(value)) return {};
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    size_t i = 0;
    auto token = [&](std::string_view t) {
        if (format.substr(i, t.size()) != t) return false;
        i += t.size();
        return true;
    };
    while (i < format.size()) {
        // At each position the tokens are tried in this order. "mm" is always the month (minutes
        // are "nn"), and an unmatched byte such as a lone "y" is copied as it is.
        if (token("yyyy"))
            AppendPadded(out, p.year, 4);
        else if (token("mm"))
            AppendPadded(out, p.month, 2);
        else if (token("dd"))
            AppendPadded(out, p.day, 2);
        else if (token("hh"))
            AppendPadded(out, p.hour, 2);
        else if (token("nn"))
            AppendPadded(out, p.minute, 2);
        else if (token("ss"))
            AppendPadded(out, p.second, 2);
        else if (token("zzz"))
            AppendPadded(out, p.millisecond, 3);
        else
            out += format[i++];
    }
    return out;
}

std::string DateTimeToText(DateTime value) {
    if (!InCalendar(value)) return {};
    // Below 1 means day 0 or earlier. Such values, negative ones included, are shown as a time
    // only, so 0.5 gives "12:00:00".
    if (value < 1) return FormatDateTime("hh:nn:ss", value);
    std::int64_t day = 0, ms = 0;
    SplitDateTime(value, day, ms);
    // ms is measured after rounding to the millisecond, so 36526.0 gives "2000-01-01" and 36526.5
    // gives "2000-01-01 12:00:00".
    return FormatDateTime(ms == 0 ? "yyyy-mm-dd" : "yyyy-mm-dd hh:nn:ss", value);
}

std::optional<DateTime> TextToDateTime(std::string_view text) {
    DateTimeParts p;
    // The three forms are told apart by length alone: 8 for a time, 10 for a date, 19 for both.
    if (text.size() == 8) {
        if (!ParseTime(text, p)) return std::nullopt;
        // A time alone becomes a fraction of day 0 with no date, so "12:00:00" gives 0.5.
        return static_cast<double>((p.hour * 60 + p.minute) * 60 + p.second) / 86400.0;
    }
    if (text.size() == 10) {
        if (!ParseDate(text, p)) return std::nullopt;
        return EncodeDateTime(p);
    }
    // Both halves fill the same parts, so date and time go into one EncodeDateTime call.
    if (text.size() == 19 && text[10] == ' ' && ParseDate(text.substr(0, 10), p) &&
        ParseTime(text.substr(11), p)) {
        return EncodeDateTime(p);
    }
    return std::nullopt;
}

std::string FormatDuration(unsigned seconds) {
    char buf[48];
    // 125 gives "2:05". 3725 gives "1:02:05", the minutes taken modulo 60.
    if (seconds < 3600) {
        std::snprintf(buf, sizeof buf, "%u:%02u", seconds / 60, seconds % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    return buf;
}

std::string TempPath() {
    const char* env = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored, and /tmp is used instead.
    std::string base = (env != nullptr && env[0] == '/') ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const uid_t uid = getuid();
    // With trailing slashes stripped, "/var/tmp//" and uid 1000 give "/var/tmp/morvale-1000". A
    // base of "/" gives "/morvale-1000" without a double slash.
    std::string dir = (base == "/" ? "" : base) + "/morvale-" + std::to_string(uid);
    // An existing name (EEXIST) is let through here and checked below.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // A name planted by someone else (a link, a file, a directory of another user) is never used.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    // The directory must belong to this user. Any group or other bits are then removed, and a
    // failed fchmod makes the result empty.
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok ? dir + "/" : std::string();
}

std::string FileVersionText(const std::string& path) {
    struct stat self {
    }, other{};
    // The running program is found through /proc/self/exe. A path that cannot be stat'ed gives an
    // empty text.
    if (path.empty() || stat("/proc/self/exe", &self) != 0 || stat(path.c_str(), &other) != 0) return {};
    // Files are compared by device and inode, so another name or a link to the executable still
    // matches.
    if (self.st_dev != other.st_dev || self.st_ino != other.st_ino) return {};
    // Returns the build's version text, compiled into the program.
    return MORVALE_VERSION_TEXT;
}

}  // namespace morvale
