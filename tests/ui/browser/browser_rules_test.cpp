#include "ui/browser/browser_rules.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/file_link.h"
#include "ui/browser/browser_texts.h"
#include "ui/browser/transcript_markup.h"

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

// A link to a file the service keeps leaves for the browser with a link of the operator's sign-in;
// every other link, and any link when there is no sign-in, as it was.
TEST(BrowserRules, KeptFilesOfTheServiceOpenThroughALinkOfTheSignIn) {
    const QString service = QStringLiteral("http://chat.example:8850");
    const std::string query = "op=2001&exp=4600&sig=" + FileLinkMac("0a1b", "sid-1", 4600);
    const struct {
        const char* name;
        const char* link;
        std::optional<std::string> made;
    } cases[] = {
        {"a kept file", "http://chat.example:8850/files/0a1b/%E8%84%9A.png",
         "http://chat.example:8850/files/0a1b/%E8%84%9A.png?" + query},
        {"its own query and fragment go", "http://chat.example:8850/files/0a1b/a.pdf?x=1#y",
         "http://chat.example:8850/files/0a1b/a.pdf?" + query},
        {"another host", "http://other.example:8850/files/0a1b/a.png", std::nullopt},
        {"another port", "http://chat.example:8851/files/0a1b/a.png", std::nullopt},
        {"another path", "http://chat.example:8850/setting/files/0a1b/a.png", std::nullopt},
        {"a web page", "https://example.com/size-chart", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto made = KeptFileLinkFor(QUrl(QString::fromUtf8(c.link)), service, "2001", "sid-1", 1000);
        EXPECT_EQ(made ? std::optional(made->toString(QUrl::FullyEncoded).toStdString()) : std::nullopt,
                  c.made)
            << c.name;
    }
    EXPECT_FALSE(KeptFileLinkFor(QUrl(QStringLiteral("http://chat.example:8850/files/0a1b/a.png")), service,
                                 "2001", "", 1000));
}

// A picture kept by the service that a chat line links to shows after the line (the view makes it a
// thumbnail); a picture elsewhere, or a kept file that is no picture, stays a link.
TEST(TranscriptMarkup, KeptPicturesOfTheServiceShowAfterTheirLine) {
    const SanitizeOptions options{"http://chat.example:8850"};
    const auto line = [](const std::string& link) {
        return "<div class='outMsg'><div class='titleTag'><span "
               "class='nameTag'>V</span>\xCB\xB5\xA3\xBA<span "
               "class='createTime'>(10:00:00)</span></div><div class='msg'>\xB7\xA2<a href='" +
               link + "' target='_blank'>x</a></div></div>";
    };
    const struct {
        const char* name;
        std::string link;
        bool shown;
    } cases[] = {
        {"png", "http://chat.example:8850/files/0a1b/%E8%84%9A.png", true},
        {"jpeg in capitals", "http://chat.example:8850/files/0a1b/A.JPEG", true},
        {"webp", "http://chat.example:8850/files/0a1b/a.webp", true},
        {"a pdf", "http://chat.example:8850/files/0a1b/a.pdf", false},
        {"another host", "http://other.example:8850/files/0a1b/a.png", false},
        {"not a kept file", "http://chat.example:8850/face/a.png", false},
    };
    for (const auto& c : cases) {
        const std::string out = SanitizeTranscriptPiece(line(c.link), options);
        EXPECT_EQ(out.find("<br><img src=\"" + c.link + "\">") != std::string::npos, c.shown)
            << c.name << ": " << out;
        EXPECT_EQ(out.find("<img") != std::string::npos, c.shown) << c.name << ": " << out;
    }
    EXPECT_EQ(SanitizeTranscriptPiece(line(cases[0].link), {}).find("<img"), std::string::npos);
    // The operator's own file, a path on the service's host: a whole link, and its picture.
    const std::string own = SanitizeTranscriptPiece(line("/files/0a1b/a.png"), options);
    EXPECT_NE(own.find("<a href=\"http://chat.example:8850/files/0a1b/a.png\">"), std::string::npos) << own;
    EXPECT_NE(own.find("<img src=\"http://chat.example:8850/files/0a1b/a.png\">"), std::string::npos) << own;
}

}  // namespace
}  // namespace morvale::ui
