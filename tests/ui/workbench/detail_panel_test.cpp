#include <QTabBar>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "ui/browser/browser_form.h"
#include "ui/workbench/detail_documents.h"
#include "ui/workbench/detail_panel.h"
#include "ui/workbench/visitor_fixture.h"

namespace morvale::ui {
namespace {

using test::MakeVisitor;

QString Shown(const DetailPanel& panel) { return panel.detailView()->documentView()->toPlainText(); }

// The panel is never shown here, so the web tabs only hand their address to the view and no browser
// engine starts; the address is what they are checked by.
TEST(DetailPanel, ShowsInfoAndTrailAndHandsWebTabsTheirAddresses) {
    DetailPanel panel;
    Visitor* current = nullptr;
    panel.currentVisitor = [&] { return current; };
    panel.SetService("http://s.cn", [] { return std::string("S1"); });
    QTabBar* tabs = panel.tabs();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral(u"信息"));
    EXPECT_EQ(tabs->accessibleTabName(3), QStringLiteral(u"页面"));
    EXPECT_EQ(panel.detailView()->tempFile().rfind("info") != std::string::npos, true);
    EXPECT_TRUE(panel.detailView()->showProgress());

    // Nothing focused: the empty page.
    panel.ShowDetailTab();
    EXPECT_TRUE(Shown(panel).trimmed().isEmpty());

    auto a = MakeVisitor(vsCalling, "a");
    a->pageTitle = "<img src=x onerror=alert(1)>";
    a->AddPage("产品页", "http://a.cn/product", "2024-05-01 09:05:00");
    a->AddPage("联系我们", "http://a.cn/contact", "2024-05-01 09:07:00");
    current = a.get();
    panel.ShowDetailTab();
    EXPECT_EQ(panel.detailView()->bodyHtml(), InfoDocument(*a));
    EXPECT_FALSE(panel.detailView()->showProgress());
    const QString info = Shown(panel);
    EXPECT_TRUE(info.contains(QStringLiteral(u"10.0.0.9"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral(u"呼叫")));
    EXPECT_TRUE(info.contains(QStringLiteral(u"价格?")));
    // The hostile title is text on the page, not an image with a script.
    EXPECT_TRUE(info.contains(QStringLiteral("<img src=x onerror=alert(1)>")));
    EXPECT_FALSE(panel.detailView()->documentView()->toHtml().contains(QStringLiteral("<img")));

    tabs->setCurrentIndex(DetailPanel::PagesTab);
    const QString trail = Shown(panel);
    EXPECT_TRUE(trail.contains(QStringLiteral(u"联系我们")));
    EXPECT_LT(trail.indexOf(QStringLiteral(u"联系我们")), trail.indexOf(QStringLiteral(u"产品页"))) << "newest first";
    EXPECT_TRUE(trail.contains(QStringLiteral("09:07")));

    // A refresh for a tab that is not selected changes nothing.
    panel.ShowInfoTab();
    EXPECT_EQ(panel.detailView()->bodyHtml(), PagesDocument(*a));

    tabs->setCurrentIndex(DetailPanel::PageTab);
    EXPECT_EQ(panel.navigatedUrl(), QStringLiteral("http://a.cn/p?u=http://b.cn&kf=0"));
    EXPECT_TRUE(panel.detailView()->showProgress());
    EXPECT_EQ(panel.detailView()->webView(), nullptr);

    // The focus moving on while "页面" is selected loads the new visitor's page.
    auto b = MakeVisitor(vsBrowsing, "b");
    b->pageUrl = "http://b.cn/index";
    b->guestId.clear();
    current = b.get();
    panel.ShowDetailTab();
    EXPECT_EQ(panel.navigatedUrl(), QStringLiteral("http://b.cn/index?kf=0"));

    // A page address that is not a web page is not loaded.
    b->pageUrl = "javascript:alert(1)";
    panel.ShowPageTab();
    EXPECT_TRUE(panel.navigatedUrl().isEmpty());
    EXPECT_TRUE(Shown(panel).trimmed().isEmpty());

    tabs->setCurrentIndex(DetailPanel::HistoryTab);
    EXPECT_TRUE(panel.navigatedUrl().isEmpty()) << "no guest id: the empty page";
    EXPECT_FALSE(panel.detailView()->showProgress());
    current = a.get();
    panel.ShowDetailTab();
    EXPECT_EQ(panel.navigatedUrl(), QStringLiteral("http://s.cn/c/aguestoldchats.php?PHPSESSID=S1&gid=g1"));
    EXPECT_EQ(panel.detailView()->webView(), nullptr);
}

TEST(DetailPanel, TheSameDocumentShowsAgainAfterTheEmptyPage) {
    DetailPanel panel;
    auto v = MakeVisitor(vsBrowsing, "v");
    v->guestId.clear();
    panel.currentVisitor = [&] { return v.get(); };
    panel.ShowDetailTab();
    ASSERT_TRUE(Shown(panel).contains(QStringLiteral(u"北京")));
    panel.tabs()->setCurrentIndex(DetailPanel::HistoryTab);
    ASSERT_TRUE(Shown(panel).trimmed().isEmpty());
    // The view still holds the same body text; going back must not leave the empty page on show.
    panel.tabs()->setCurrentIndex(DetailPanel::InfoTab);
    EXPECT_TRUE(Shown(panel).contains(QStringLiteral(u"北京")));
}

}  // namespace
}  // namespace morvale::ui
