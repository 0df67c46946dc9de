/*
 * Checks conversion between GBK bytes and Qt strings in both directions. Bad or cut-off byte pairs
 * become U+FFFD, and text that GBK cannot hold is written in its GB18030 form.
 */
#include "ui/common/qt_text.h"

#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

struct ToQCase {
    const char* name;
    std::string gbk;
    QString expected;
};

TEST(QtText, GbkBytesBecomeQtText) {
    const ToQCase cases[] = {
        {"empty", "", QString()},
        {"ascii", "abc<b>", QStringLiteral("abc<b>")},
        {"chinese", "\xc4\xe3\xba\xc3", QStringLiteral(u"你好")},
        {"invalid byte pair", std::string("a\x81\x20", 3), QStringLiteral(u"a\uFFFD ")},
        {"truncated at the end", std::string("a\xc4", 2), QStringLiteral(u"a\uFFFD")},
    };
    for (const auto& c : cases) EXPECT_EQ(ToQ(c.gbk), c.expected) << c.name;
}

TEST(QtText, TypedTextBecomesGbkWithTheFallbackOfItsContext) {
    const QString typed = QStringLiteral(u"好😀");
    EXPECT_EQ(ToGbk(typed), "\xba\xc3\x94\x39\xFC\x36");  // GB18030 holds the emoji
    // The character can be encoded, so the fallback is never used and both calls give the same
    // bytes.
    EXPECT_EQ(ToGbk(typed, GbkFallback::CharRef), "\xba\xc3\x94\x39\xFC\x36");
    EXPECT_EQ(ToQ(ToGbk(QStringLiteral(u"网站ID：demo"))), QStringLiteral(u"网站ID：demo"));
}

}  // namespace
}  // namespace morvale::ui
