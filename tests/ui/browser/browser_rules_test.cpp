#include "ui/browser/browser_rules.h"

#include <gtest/gtest.h>

#include "ui/browser/browser_texts.h"

namespace morvale::ui {
namespace {

TEST(BrowserRules, CaptionOfATitle) {
    const QString suffix = QStringLiteral(u"MorVale在线客服");
    const struct {
        QString title;
        QString caption;
    } cases[] = {
        {QStringLiteral(u"统计"), QStringLiteral(u"统计 - MorVale在线客服")},
        {QStringLiteral("http://127.0.0.1/setting/nav.php"), QStringLiteral(u" - MorVale在线客服")},
        {QStringLiteral("https://svc.example/"), QStringLiteral(u" - MorVale在线客服")},
        {QString(), QStringLiteral(u" - MorVale在线客服")},
        {QStringLiteral("about http://x"), QStringLiteral(u"about http://x - MorVale在线客服")},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptionFor(c.title, suffix), c.caption) << c.title.toStdString();
}

TEST(BrowserRules, ProgressOfALoad) {
    EXPECT_EQ(ProgressFor(30, 60), (ProgressView{true, 50}));
    EXPECT_EQ(ProgressFor(100, 100), (ProgressView{true, 100}));
    EXPECT_EQ(ProgressFor(5, 0), (ProgressView{false, 0}));
    EXPECT_EQ(ProgressFor(5, -1), (ProgressView{false, 0}));
    EXPECT_EQ(ProgressFor(2'000'000'000, 2'000'000'000), (ProgressView{true, 100}));
    EXPECT_EQ(ProgressFor(120, 100), (ProgressView{true, 100}));
}

TEST(BrowserRules, StatusTextShowsOrHidesTheProgress) {
    const struct {
        QString text;
        std::optional<bool> visible;
    } cases[] = {
        {QStringLiteral(u"正在打开网页 http://x"), true},
        {QStringLiteral(u"等待 http://x"), true},
        {QStringLiteral(u"正在下载图片"), true},
        {QStringLiteral(u"完成"), false},
        {QStringLiteral(u"正在下载 完成"), true},
        {QStringLiteral("ready"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressVisibleForStatus(c.text), c.visible) << c.text.toStdString();
    EXPECT_EQ(ProgressVisibleForStatus(LoadStartedStatus()), true);
    EXPECT_EQ(ProgressVisibleForStatus(LoadFinishedStatus()), false);
}

TEST(BrowserRules, TempFileName) {
    DateTimeParts parts;
    parts.year = 2024;
    parts.month = 3;
    parts.day = 7;
    parts.hour = 9;
    parts.minute = 5;
    parts.second = 4;
    parts.millisecond = 12;
    EXPECT_EQ(TempFileName("/tmp/mv/", "chat", EncodeDateTime(parts), 655358), "/tmp/mv/mvchat07090504012655358.html");
    EXPECT_EQ(TempFileName("", "x", EncodeDateTime(parts), 1), "mvx070905040121.html");
}

TEST(BrowserRules, ChatHeadPerFontSize) {
    EXPECT_STREQ(ChatHeadHtml(0), kChatHeadHtml0);
    EXPECT_STREQ(ChatHeadHtml(1), kChatHeadHtml1);
    EXPECT_STREQ(ChatHeadHtml(2), kChatHeadHtml2);
    EXPECT_STREQ(ChatHeadHtml(-7), kChatHeadHtml2);
}

TEST(BrowserRules, OnlyWebAndMailLinksLeaveForTheUsersBrowser) {
    std::vector<QUrl> opened;
    SetUserBrowserOpener([&](const QUrl& url) { opened.push_back(url); });
    EXPECT_TRUE(OpenInUserBrowser(QUrl(QStringLiteral("http://a.example/x"))));
    // A mail link starts a message to its address, nothing more: no attachment, no prepared text.
    EXPECT_TRUE(OpenInUserBrowser(QUrl(QStringLiteral("mailto:a@b.example?attach=/etc/passwd&body=x"))));
    EXPECT_FALSE(OpenInUserBrowser(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(OpenInUserBrowser(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_FALSE(OpenInUserBrowser(QUrl(QStringLiteral("smb://host/share"))));
    SetUserBrowserOpener({});
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://a.example/x")));
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("mailto:a@b.example")));
}

}  // namespace
}  // namespace morvale::ui
