/*
 * Tests the GBK/GB18030 converters GbkToUtf8 and Utf8ToGbk, with its two fallbacks, and the
 * character walkers GbkCharLength and GbkPrefix. Valid text must round-trip byte for byte; broken
 * input becomes U+FFFD in one direction and '?' or a numeric reference in the other. The walkers
 * must treat a four-byte sequence as one character and never cut inside it. The last test repeats
 * full conversions on four threads at once.
 */
#include "core/gbk.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace morvale {
namespace {

// In C++20 u8 literals are char8_t, so this views the same bytes as a std::string for comparison.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// A broken sequence yields one U+FFFD and the byte that failed as a trail is read again on its
// own, so an ASCII byte or digit after a bad lead survives: "\x81\x30z" keeps "0z".
TEST(GbkToUtf8Test, ConvertsAndReplacesInvalidBytes) {
    struct Case {
        const char* name;
        std::string gbk;
        std::string utf8;
    } cases[] = {
        {"ascii", "abc", "abc"},
        {"chinese", "\xD6\xD0\xCE\xC4", U8(u8"中文")},
        {"literal_is_gbk", "发现升级包", U8(u8"发现升级包")},
        {"euro_as_gbk_stored_it", "\x80", U8(u8"€")},
        {"four_byte_cut_short", "a\x94\x39\xFC", U8(u8"a\uFFFD9\uFFFD")},
        {"four_byte_broken_keeps_digit", "\x81\x30z", U8(u8"\uFFFD0z")},
        {"invalid_lead",
         "a\xFF"
         "b",
         U8(u8"a\uFFFDb")},
        {"truncated_at_end", "a\xD6", U8(u8"a\uFFFD")},
        {"bad_trail_keeps_ascii", "\xD6 a", U8(u8"\uFFFD a")},
        {"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.name;
}

// Every character GB18030 holds is kept both ways; the bytes are GB18030's own (hex below), so a GBK
// text keeps its bytes and one outside GBK takes four-byte sequences, never "?" or a reference.
TEST(GbkTest, KeepsEveryCharacterBothWays) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string gbk;
    } cases[] = {
        {"ascii", "plain <b> 123", "plain <b> 123"},
        {"gbk_only_byte_for_byte", U8(u8"中文，吗？"), "\xD6\xD0\xCE\xC4\xA3\xAC\xC2\xF0\xA3\xBF"},
        {"emoji", U8(u8"😀"), "\x94\x39\xFC\x36"},
        {"shoe", U8(u8"👟"), "\x94\x39\xD2\x39"},
        {"mixed_question", U8(u8"吗？😀👟"), "\xC2\xF0\xA3\xBF\x94\x39\xFC\x36\x94\x39\xD2\x39"},
        {"yen_then_digits", U8(u8"¥399"),
         "\x81\x30\x84\x36"
         "399"},
        {"file_name", U8(u8"订单发票 😀.pdf"), "\xB6\xA9\xB5\xA5\xB7\xA2\xC6\xB1 \x94\x39\xFC\x36.pdf"},
        {"cjk_extension_b", U8(u8"𠀀"), "\x95\x32\x82\x36"},
        {"combining_mark", U8(u8"e\u0301"), "e\x81\x30\xBC\x37"},
        {"no_break_space", U8(u8"a\u00A0b"),
         "a\x81\x30\x84\x32"
         "b"},
        {"euro", U8(u8"€"), "\xA2\xE3"},
        {"empty", "", ""},
    };
    // Both fallbacks give the same bytes here because every case has a GB18030 form; the fallback
    // only matters for input that has none.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToGbk(c.utf8, GbkFallback::Question), c.gbk) << c.name;
        EXPECT_EQ(Utf8ToGbk(c.utf8, GbkFallback::CharRef), c.gbk) << c.name;
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.name;
    }
}

// Each undecodable UTF-8 byte is replaced separately, so a three-byte sequence cut after two bytes
// gives two replacements and an overlong form gives two instead of a slash. CharRef writes the
// decimal code point: 65533 for broken input, and 59277 (0xE78D) for the private-use character.
TEST(Utf8ToGbkTest, FallbackForUnencodable) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string question;
        std::string charRef;
    } cases[] = {
        {"invalid_utf8",
         "a\xFF"
         "b",
         "a?b", "a&#65533;b"},
        {"truncated_utf8", "a\xE4\xB8", "a??", "a&#65533;&#65533;"},
        {"overlong_slash", "\xC0\xAF", "??", "&#65533;&#65533;"},
        // A private-use code point that GB18030 now gives a standard character's bytes.
        {"remapped_private_use", U8(u8"a\uE78Db"), "a?b", "a&#59277;b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToGbk(c.utf8, GbkFallback::Question), c.question) << c.name;
        EXPECT_EQ(Utf8ToGbk(c.utf8, GbkFallback::CharRef), c.charRef) << c.name;
    }
}

// Walking the bytes takes a four-byte sequence whole and never reads its digits as ASCII.
TEST(GbkTest, CharactersAreWalkedWholeAndCutsNeverSplitThem) {
    const std::string yen =
        "\x81\x30\x84\x36"
        "399";  // "¥399"
    const std::string emoji =
        "a\x94\x39\xFC\x36"
        "b";  // "a😀b"
    struct Case {
        const char* name;
        std::string text;
        std::size_t at, length;
    } lengths[] = {
        {"ascii", "ab", 0, 1},
        {"double_byte", "\xD6\xD0", 0, 2},
        {"four_byte", emoji, 1, 4},
        {"digit_after_four_byte", yen, 4, 1},
        {"lead_and_digit_cut_short", "\x81\x30", 0, 1},
        {"lead_digit_then_ascii", "\x81\x30z1", 0, 1},
        {"lead_at_end", "a\xD6", 1, 1},
        {"stray_byte", "\x80z", 0, 1},
    };
    // GbkCharLength gives 4 only for a complete four-byte sequence; a lead and digit with nothing
    // more, or with a non-digit after them, count as a single byte of length 1, as does a lead at
    // the end.
    for (const auto& c : lengths) EXPECT_EQ(GbkCharLength(c.text, c.at), c.length) << c.name;

    struct Cut {
        std::string text;
        std::size_t max;
        std::string prefix;
    } cuts[] = {
        {emoji, 1, "a"},
        {emoji, 2, "a"},
        {emoji, 4, "a"},
        {emoji, 5, emoji.substr(0, 5)},
        {emoji, 9, emoji},
        {yen, 3, ""},
        {yen, 5, yen.substr(0, 5)},
        {"ab\xD6\xD0", 3, "ab"},
        {"abc", 10, "abc"},
    };
    // GbkPrefix keeps at most max bytes and drops a character it would cut: with max 4 the emoji
    // text keeps only "a", because its four-byte character ends at byte 5.
    for (const auto& c : cuts) EXPECT_EQ(GbkPrefix(c.text, c.max), c.prefix) << c.max;
}

// Collects every lead/trail pair that decodes without U+FFFD, then each thread converts the whole
// string to UTF-8 and back five times.
TEST(GbkTest, RoundTripsEveryDoubleByteCharacterAcrossThreads) {
    // Every valid GBK pair survives GBK -> UTF-8 -> GBK; four threads at once share nothing.
    std::string all;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            // "\xEF\xBF\xBD" is U+FFFD in UTF-8, so pairs that GbkToUtf8 cannot map are left out
            // of the round trip.
            if (GbkToUtf8(pair).find("\xEF\xBF\xBD") == std::string::npos) all += pair;
        }
    }
    // Requiring more than 21000 pairs makes a decoder that rejected whole ranges fail here instead
    // of passing on a short string.
    ASSERT_GT(all.size(), 2 * 21000u);
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread adds only to its own ok[t], so the counters need no locking.
            for (int i = 0; i < 5; ++i) ok[t] += Utf8ToGbk(GbkToUtf8(all), GbkFallback::Question) == all;
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(ok[t], 5) << t;
}

}  // namespace
}  // namespace morvale
