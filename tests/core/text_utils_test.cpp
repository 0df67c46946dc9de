/*
 * Tests the general text and time helpers: Base64 and URL coding, XML escaping, UTF-8 output,
 * splitting, trimming, case-blind comparison, replacement, date-time conversion and formatting,
 * durations, the private temp directory and the version of a file. Most tests loop over a case
 * table and stream the case name into any failure. A DateTime counts days, with the fraction as
 * the time of day, and UnixToLocal adds a fixed eight-hour offset.
 */
#include "core/text_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "temp_dir.h"

namespace morvale {
namespace {

struct TextCase {
    const char* name;
    std::string in;
    std::string out;
};

// Bytes outside the Base64 alphabet, '=' and whitespace included, are skipped; a trailing group of
// three indices gives two bytes, and a single leftover index gives none.
TEST(Base64DecodeTest, DecodesGroupsPaddingAndSkipsForeignBytes) {
    const TextCase cases[] = {
        {"full_groups", "TWFuTWFu", "ManMan"},
        {"one_pad", "TWE=", "Ma"},
        {"two_pad", "TQ==", "M"},
        {"unpadded_tail_of_three", "TWE", "Ma"},
        {"lone_trailing_index_yields_nothing", "TWFuT", "Man"},
        {"line_breaks_and_blanks", "TW\r\nFu T\tWFu", "ManMan"},
        {"empty", "", ""},
        {"high_bytes", "/+8A", std::string("\xFF\xEF\x00", 3)},
        {"garbage_only", "!!==**", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.in), c.out) << c.name;
}

// Letters, digits, the punctuation of the first case and 0x7F are copied; every other byte becomes
// %XX in uppercase hex.
TEST(UrlEncodeTest, EscapesExactlyTheListedBytes) {
    const TextCase cases[] = {
        {"safe_punctuation", "a/b:c?d,;'()!~.-_$@", "a/b:c?d,;'()!~.-_$@"},
        {"blank", "a b", "a%20b"},
        {"assignment", "x=1&y", "x%3D1%26y"},
        {"gbk_byte", "\xB0", "%B0"},
        {"gbk_char", "\xD6\xD0", "%D6%D0"},
        {"specials", "*#%<>[]+\"", "%2A%23%25%3C%3E%5B%5D%2B%22"},
        {"controls", std::string("\x00\x1F\t", 3), "%00%1F%09"},
        {"del_copied", "\x7F", "\x7F"},
        {"letters_digits", "AZaz09", "AZaz09"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.name;
}

// No encoded output contains a blank, '+', '=' or '&', so it can sit inside a query string, and
// UrlDecode restores all 256 byte values.
TEST(UrlEncodeTest, EveryByteRoundTripsThroughUrlDecode) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string enc = UrlEncode(all);
    EXPECT_EQ(enc.find_first_of(" +=&"), std::string::npos);
    EXPECT_EQ(UrlDecode(enc), all);
}

// '+' decodes to a blank, hex may be either case, and a '%' without two hex digits after it is
// copied as is.
TEST(UrlDecodeTest, DecodesEscapesAndPlus) {
    const TextCase cases[] = {
        {"plus_and_upper", "a+b%2Fc", "a b/c"}, {"lower_hex", "%2f", "/"},
        {"gbk", "%D6%d0", "\xD6\xD0"},          {"non_hex_escape_copied", "%zz1", "%zz1"},
        {"percent_then_one_hex", "%4g", "%4g"}, {"nul_byte", "%00", std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.name;
}

// A '%' with fewer than two characters left after it makes UrlDecode return nullopt instead of
// copying it, unlike "%4g" above.
TEST(UrlDecodeTest, TruncatedEscapeFails) {
    for (const char* in : {"%", "%2", "abc%", "abc%4"}) EXPECT_FALSE(UrlDecode(in).has_value()) << in;
}

// The text form escapes only <, > and &; the attribute form also escapes both quote marks; high
// bytes pass unchanged in both.
TEST(XmlEscapeTest, TextAndAttributeSets) {
    EXPECT_EQ(XmlEscapeText("<a href='x'>&\"</a>"), "&lt;a href='x'&gt;&amp;\"&lt;/a&gt;");
    EXPECT_EQ(XmlEscapeAttr("<a href='x'>&\"</a>"), "&lt;a href=&apos;x&apos;&gt;&amp;&quot;&lt;/a&gt;");
    EXPECT_EQ(XmlEscapeText("\xD6\xD0"), "\xD6\xD0");
}

// AppendUtf8 appends to what out already holds; 0 becomes a real NUL byte, while a surrogate or a
// value above 0x10FFFF appends the UTF-8 form of U+FFFD.
TEST(Utf8Test, EncodesEachLengthAndReplacesWhatIsNoCharacter) {
    const struct {
        char32_t codePoint;
        std::string utf8;
    } cases[] = {
        {U'A', "A"},           {0, std::string(1, '\0')},  {0x7FF, "\xDF\xBF"},      {0x4EF7, "\xE4\xBB\xB7"},
        {0x1F600, "\xF0\x9F\x98\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        AppendUtf8(out, c.codePoint);
        EXPECT_EQ(out, "x" + c.utf8) << static_cast<unsigned>(c.codePoint);
    }
    // Every byte value survives as its Latin-1 character: GBK text through a UTF-8 parser.
    EXPECT_EQ(Latin1ToUtf8(std::string("a\0\xD6\xD0\xFF", 5)), std::string("a\0\xC3\x96\xC3\x90\xC3\xBF", 8));
}

// n delimiters give n+1 pieces and an empty text gives none; matching resumes after each
// delimiter, so "a|||b" split by "||" leaves "|b", and an empty delimiter returns the text whole.
TEST(SplitTest, KeepsEmptyPieces) {
    struct Case {
        const char* name;
        std::string text, delim;
        std::vector<std::string> pieces;
    } cases[] = {
        {"bars", "a|b||c|", "|", {"a", "b", "", "c", ""}},
        {"empty_text", "", "|", {}},
        {"no_delimiter", "abc", "|", {"abc"}},
        {"only_delimiter", "|", "|", {"", ""}},
        {"two_byte_delimiter", "a||b|c||", "||", {"a", "b|c", ""}},
        {"overlapping_delimiter", "a|||b", "||", {"a", "|b"}},
        {"control_byte", "1\x06x\x06", "\x06", {"1", "x", ""}},
        {"empty_delimiter", "abc", "", {"abc"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.delim), c.pieces) << c.name;
}

// Only blank, tab, CR and LF are stripped, and only at the ends; vertical tab and form feed
// remain.
TEST(TrimTest, StripsBlanksTabsAndLineEnds) {
    const TextCase cases[] = {
        {"both_ends", " \t\r\na b\r\n", "a b"},
        {"only_space", " \r\n\t ", ""},
        {"inner_kept", "a \t b", "a \t b"},
        {"other_controls_kept",
         "\x0B"
         "a\x0C",
         "\x0B"
         "a\x0C"},
    };
    for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out) << c.name;
}

// Only A-Z and a-z are folded, so other byte pairs that differ by 0x20, such as '[' and '{' or two
// high bytes, stay unequal.
TEST(EqualsNoCaseTest, FoldsAsciiLettersOnly) {
    EXPECT_TRUE(EqualsNoCase("HKcu", "hkCU"));
    EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
    EXPECT_FALSE(EqualsNoCase("[", "{"));  // 0x5B vs 0x7B: not letters
    EXPECT_FALSE(EqualsNoCase("\xC1", "\xE1"));
    EXPECT_TRUE(EqualsNoCase("", ""));
}

// Each match is replaced once and scanning resumes after the inserted text, so "aaa" becomes six
// a's and stops there; an empty pattern changes nothing.
TEST(ReplaceAllTest, NeverRescansReplacement) {
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("abab", "ab", "b"), "bb");
    EXPECT_EQ(ReplaceAll("c:\\x\\y", "\\", "\\\\"), "c:\\\\x\\\\y");
    EXPECT_EQ(ReplaceAll("xyz", "", "q"), "xyz");
    EXPECT_EQ(ReplaceAll("xyz", "w", "q"), "xyz");
}

// Unix time 0 is day 25569 plus a third of a day for the eight hours; at -28800 seconds the local
// time is exactly midnight, which DateTimeToText prints as a date only.
TEST(DateTimeTest, UnixToLocalIsChinaTime) {
    EXPECT_EQ(DateTimeToText(UnixToLocal(0)), "1970-01-01 08:00:00");
    EXPECT_DOUBLE_EQ(UnixToLocal(0), 25569 + 1.0 / 3);
    EXPECT_EQ(DateTimeToText(UnixToLocal(1700000000)), "2023-11-15 06:13:20");
    EXPECT_EQ(DateTimeToText(UnixToLocal(-28800)), "1970-01-01");
    // 864e15 s are exactly 1e13 days; the eight hours add a third of a day.
    EXPECT_DOUBLE_EQ(UnixToLocal(864000000000000000), 1e13 + 25569 + 1.0 / 3);
    // Extreme inputs must not wrap around: the largest still lands after time 0 and the smallest
    // before it.
    EXPECT_GT(UnixToLocal(std::numeric_limits<std::int64_t>::max()), UnixToLocal(0));
    EXPECT_LT(UnixToLocal(std::numeric_limits<std::int64_t>::min()), UnixToLocal(0));
}

// DateTimeToText prints only the date for a whole day, only the time for a value below 1, and both
// otherwise; TextToDateTime must read each form back to within half a second.
TEST(DateTimeTest, TextFormsAndRoundTrip) {
    struct Case {
        const char* name;
        DateTime value;
        const char* text;
    } cases[] = {
        {"whole_day", 45000, "2023-03-15"},
        {"day_and_time", 45000.5, "2023-03-15 12:00:00"},
        {"time_only", 0.75, "18:00:00"},
        {"zero", 0, "00:00:00"},
        {"leap_day", 44986 + 0.25, "2023-03-01 06:00:00"},
        {"leap_year_feb29", 43890, "2020-02-29"},
        {"day_one", 1, "1899-12-31"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToText(c.value), c.text) << c.name;
        const auto back = TextToDateTime(c.text);
        ASSERT_TRUE(back.has_value()) << c.name;
        EXPECT_NEAR(*back, c.value, 0.5 / 86400) << c.name;
    }
    // Refused: out-of-range fields, a 'T' separator, missing seconds, impossible days such as
    // February 29 outside a leap year (1900 included), and year zero.
    for (const char* bad : {"", "2023-13-01", "24:00:00", "2023-03-15T12:00:00", "12:00", "2023-02-29",
                            "1900-02-29", "2023-04-31", "2023-02-31 10:00:00", "0000-01-01"}) {
        EXPECT_FALSE(TextToDateTime(bad).has_value()) << bad;
    }
}

// Values after the last or before the first day of the calendar, huge values and non-finite ones
// print as empty text, and FormatDateTime is empty exactly in those cases.
TEST(DateTimeTest, CalendarEndsAndValuesBeyondThem) {
    struct Case {
        const char* name;
        DateTime value;
        const char* text;
    } cases[] = {
        {"last_day", 2958465, "9999-12-31"},
        {"last_day_evening", 2958465.75, "9999-12-31 18:00:00"},
        {"after_last_day", 2958466, ""},
        {"first_day_is_below_one_so_time_only", -693593.5, "12:00:00"},
        {"before_first_day", -693594, ""},
        {"far_future_server_time", UnixToLocal(std::numeric_limits<std::int64_t>::max()), ""},
        {"far_past_server_time", UnixToLocal(std::numeric_limits<std::int64_t>::min()), ""},
        {"huge", 1e300, ""},
        {"infinite", std::numeric_limits<double>::infinity(), ""},
        {"not_a_number", std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToText(c.value), c.text) << c.name;
        EXPECT_EQ(FormatDateTime("yyyy", c.value).empty(), *c.text == '\0') << c.name;
    }
    // DecodeDateTime clamps values beyond the calendar to year 9999 above and year 1 below.
    EXPECT_EQ(DecodeDateTime(1e300).year, 9999);
    EXPECT_EQ(DecodeDateTime(-1e300).year, 1);
}

TEST(DateTimeTest, FormatTokensAndRoundingToTheMillisecond) {
    // One millisecond short of the next second must not print as the second before.
    const DateTime v = EncodeDateTime({2024, 2, 29, 23, 59, 58, 999});
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v), "2024-02-29 23:59:58.999");
    EXPECT_EQ(FormatDateTime("ddhhnnsszzz", v), "29235958999");
    // Unix 59 is 08:00:59 local, and "hh:nn" drops the seconds instead of rounding up to 08:01.
    EXPECT_EQ(FormatDateTime("hh:nn", UnixToLocal(59)), "08:00");
    EXPECT_EQ(DateTimeToText(UnixToLocal(1700000000 + 1)), "2023-11-15 06:13:21");
}

// Below an hour the form is m:ss with unpadded minutes; from 3600 on it is h:mm:ss with unpadded
// hours, up to the largest 32-bit unsigned value.
TEST(FormatDurationTest, MinutesBelowAnHourThenHours) {
    const std::pair<unsigned, const char*> cases[] = {
        {0, "0:00"},       {59, "0:59"},      {125, "2:05"},         {3599, "59:59"},
        {3600, "1:00:00"}, {3725, "1:02:05"}, {360000, "100:00:00"}, {4294967295u, "1193046:28:15"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(FormatDuration(s), text) << s;
}

// TempPath returns TMPDIR/morvale-<uid>/ with a trailing slash, creates it with mode 0700, reuses
// it on later calls, and resets it to 0700 if its mode was loosened.
TEST(TempPathTest, PrivateDirectoryUnderTmpdir) {
    test::TempDir base;
    test::ScopedEnv env("TMPDIR", base.path());
    const std::string dir = TempPath();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir, base.path() + "/morvale-" + std::to_string(getuid()) + "/");
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(TempPath(), dir);  // existing directory reused

    chmod(dir.c_str(), 0755);  // loosened permissions are tightened again
    EXPECT_EQ(TempPath(), dir);
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// When that name already exists as a symlink or a regular file, TempPath returns an empty string
// instead of using it.
TEST(TempPathTest, RefusesPlantedLinkOrFile) {
    test::TempDir base;
    test::ScopedEnv env("TMPDIR", base.path());
    const std::string name = base.path() + "/morvale-" + std::to_string(getuid());
    const std::string target = base / "elsewhere";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
    EXPECT_EQ(TempPath(), "");
    ASSERT_EQ(unlink(name.c_str()), 0);
    test::WriteFile(name, "x");
    EXPECT_EQ(TempPath(), "");
}

// A version is found only for this running program, whether reached through /proc/self/exe or its
// resolved path; another executable, a missing file or an empty path give empty text.
TEST(FileVersionTextTest, RunningProgramOnly) {
    EXPECT_EQ(FileVersionText("/proc/self/exe"), MORVALE_VERSION_TEXT);
    EXPECT_EQ(FileVersionText(std::filesystem::read_symlink("/proc/self/exe").string()),
              MORVALE_VERSION_TEXT);
    EXPECT_EQ(FileVersionText("/bin/sh"), "");
    EXPECT_EQ(FileVersionText("/no/such/file"), "");
    EXPECT_EQ(FileVersionText(""), "");
}

}  // namespace
}  // namespace morvale
