// The widget's plain rules: token buckets, search words from a referrer, visitor tokens.

#include <gtest/gtest.h>

#include "service/rate_limit.h"
#include "service/search_words.h"
#include "service/visitor_tokens.h"

namespace morvale::service {
namespace {

// Tests drive three widget helpers only through their public calls: a per-key token-bucket
// RateLimiter fed explicit time points, SearchWordsOf, which reads an engine name and decoded
// words from a referrer URL, and the visitor secret and token functions. Each test walks a table
// or a list of cases and checks every result. Only the limiter tests depend on order, since each
// Take spends tokens that later steps see.
TEST(RateLimiter, SpendsTheBurstThenEarnsBackOverTime) {
    using namespace std::chrono_literals;
    const auto t0 = RateLimiter::Clock::time_point{} + 1h;
    struct Step {
        const char* key;
        std::chrono::milliseconds at;
        bool allowed;
    } steps[] = {
        {"a", 0ms, true},    {"a", 0ms, true},   {"a", 0ms, true},
        {"a", 0ms, false},                                             // burst of 3
        {"b", 0ms, true},                                              // keys apart
        {"a", 400ms, false}, {"a", 500ms, true}, {"a", 500ms, false},  // 2 per second
        {"a", 10s, true},    {"a", 10s, true},   {"a", 10s, true},
        {"a", 10s, false},  // never above the burst
    };
    // Burst 3, refill 2 per second: at 400ms only 0.8 of a token has come back, so the step is
    // refused, while at 500ms a whole token is back and spent.
    RateLimiter limiter(3, 2);
    for (const auto& s : steps)
        EXPECT_EQ(limiter.Take(s.key, t0 + s.at), s.allowed) << s.key << " at " << s.at.count();
}

TEST(RateLimiter, AFullTableForgetsIdleKeysAndRefusesWhenAllAreBusy) {
    const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
    // Burst 1, rate 1, room for 2 keys; after 2s both idle keys are full again, so one can be
    // dropped to make room for c.
    RateLimiter limiter(1, 1, 2);
    EXPECT_TRUE(limiter.Take("a", t0));
    EXPECT_TRUE(limiter.Take("b", t0));
    EXPECT_FALSE(limiter.Take("c", t0));                           // both others are spent
    EXPECT_TRUE(limiter.Take("c", t0 + std::chrono::seconds(2)));  // they earned back: forgotten
    EXPECT_LE(limiter.Keys(), 2u);
}

TEST(SearchWords, FromTheReferrersOfSearchPages) {
    struct Case {
        const char* referrer;
        const char* engine;  // GBK like the wire
        const char* words;   // the referrer's bytes, decoded
    } cases[] = {
        {"https://www.baidu.com/s?ie=utf-8&wd=%E5%AE%A2%E6%9C%8D", "百度", "\xE5\xAE\xA2\xE6\x9C\x8D"},
        {"https://www.baidu.com/s?word=a+b", "百度", "a b"},
        {"https://www.google.com.hk/search?q=live+chat&hl=zh", "谷歌", "live chat"},
        {"https://cn.bing.com/search?q=%3Cscript%3E", "必应", "<script>"},
        {"https://www.sogou.com/web?query=x", "搜狗", "x"},
        {"https://www.so.com/s?q=y#frag", "360搜索", "y"},
        {"https://www.baidu.com/s?wd=", "", ""},
        {"https://notbaidu.com/s?wd=x", "", ""},
        {"https://shop.test/?q=x", "", ""},
        {"javascript:alert(1)//baidu.com?wd=x", "", ""},
        {"", "", ""},
    };
    // The empty-engine cases cover an empty word, a look-alike host, an unknown site and a
    // non-http scheme; the decoded words come back unescaped.
    for (const auto& c : cases) {
        const SearchWords s = SearchWordsOf(c.referrer);
        EXPECT_EQ(s.engine, c.engine) << c.referrer;
        EXPECT_EQ(s.words, c.words) << c.referrer;
    }
}

TEST(VisitorTokens, ShapeAndConstantTimeCheck) {
    const VisitorSecret a = NewVisitorSecret(), b = NewVisitorSecret();
    EXPECT_EQ(a.secret.size(), 64u);
    EXPECT_NE(a.secret, b.secret);
    // The stored hash is the hex SHA-256 of the 64-character secret.
    EXPECT_EQ(a.secretHash, Sha256Hex(a.secret));
    EXPECT_TRUE(SecretMatches(a.secret, a.secretHash));
    EXPECT_FALSE(SecretMatches(b.secret, a.secretHash));
    EXPECT_FALSE(SecretMatches(a.secret, ""));
    const auto parts = SplitVisitorToken(VisitorToken("V100000001", a.secret));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->vid, "V100000001");
    // Refused shapes: empty, no dot, empty vid, secret one character short, lowercase first
    // letter, non-hex secret, and a 40-character vid.
    for (const std::string& bad :
         std::vector<std::string>{"", "V1", ".abc", "V1." + a.secret.substr(1), "v1." + a.secret,
                                  "V1." + std::string(64, 'G'), std::string(40, 'V') + "." + a.secret})
        EXPECT_FALSE(SplitVisitorToken(bad)) << bad;
}

}  // namespace
}  // namespace morvale::service
