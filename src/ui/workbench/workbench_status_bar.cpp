#include "ui/workbench/workbench_status_bar.h"

#include <QLabel>
#include <QUrl>

#include "core/app_config.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/browser/browser_rules.h"
#include "ui/common/qt_text.h"
#include "ui/common/spoken_name.h"

namespace morvale::ui {

namespace {

// A status bar panel as wide as its text in the window's font, with a little room after it: fixed
// widths cut the Chinese text in a desktop font wider than the one they were measured in.
void FitPanelToText(QLabel* panel, const QString& text) {
    const QMargins margins = panel->contentsMargins();
    panel->setFixedWidth(panel->fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() +
                         2 * panel->margin() + 8);
}

}  // namespace

WorkbenchStatusBar::WorkbenchStatusBar(const Client& client, QWidget* parent) : QStatusBar(parent) {
    const User& user = *client.user();
    const QString texts[] = {
        QStringLiteral(u"程序版本：") + ToQ(AppName()) + QLatin1Char('-') + ToQ(VersionText()),
        QStringLiteral(u"网站ID：") + ToQ(user.site),
        QStringLiteral(u"工号：") + ToQ(user.loginName),
        user.isAdmin ? QStringLiteral(u"身份：管理员") : QStringLiteral(u"身份：客服"),
        QString(),
        QString(),
    };
    setObjectName(QStringLiteral("statfoot"));
    setSizeGripEnabled(true);
    for (int i = 0; i < 6; ++i) {
        auto* panel = new QLabel(texts[i], this);
        FitPanelToText(panel, texts[i]);
        panel->setAccessibleName(texts[i].isEmpty() ? QStringLiteral(u"状态") : texts[i]);
        addWidget(panel);
        panels_.push_back(panel);
    }
    // Whether the workbench is connected, signing in again, or away: the tray's grey icon alone is
    // easily missed. Its texts change, so its width does not.
    panels_[4]->setFixedWidth(200);
    panels_[4]->setObjectName(QStringLiteral("statConnection"));
    panels_[4]->setAccessibleName(QStringLiteral(u"连接状态"));
    // The tip panel reads as a link to the product's web site.
    QLabel* tip = panels_[5];
    tip->setObjectName(QStringLiteral("statTip"));
    const QString tipText = QStringLiteral(u"小技巧：Ctrl键加鼠标双击粘贴快捷回复到编辑框");
    tip->setText(QStringLiteral("<a href=\"#\" style=\"text-decoration: underline;\">%1</a>").arg(tipText));
    tip->setAccessibleName(tipText);
    tip->setCursor(Qt::PointingHandCursor);
    tip->setContentsMargins(2, 0, 10, 0);
    FitPanelToText(tip, tipText);
    connect(tip, &QLabel::linkActivated, this, [] { OpenInUserBrowser(QUrl(ToQ(HomePageUrl()))); });
}

void WorkbenchStatusBar::ShowSecretNotice(const QString& text) {
    QLabel* tip = panels_[5];
    tip->setText(text);  // plain text: no longer the link to the web site
    FitPanelToText(tip, text);
    tip->setAccessibleName(text);
    tip->setToolTip(
        QStringLiteral(u"没有可用的系统密钥服务（如 GNOME "
                       u"密钥环、KWallet），记住的密码和代理密码保存在设置文件中，仅本用户可读。"));
    tip->setCursor(Qt::ArrowCursor);
}

ChatPane::ConnectionProblem WorkbenchStatusBar::ShowConnection(const Connection& state) {
    using Problem = ChatPane::ConnectionProblem;
    QString text = QStringLiteral(u"已连接");
    Problem problem = Problem::None;
    // A proxy that refuses the credentials keeps every attempt failing: said, so the operator knows
    // to look at the network settings instead of waiting.
    if (state.relogging && state.proxyRefused) {
        text = QStringLiteral(u"代理拒绝了用户名或密码");  // the panel is narrow; the bar says more
        problem = Problem::ProxyRefused;
    } else if (state.relogging) {
        text = QStringLiteral(u"连接中断，正在重新登录…");
        problem = Problem::Relogging;
    } else if (!state.answering) {
        // A request timed out: said at once, until one is answered again.
        text = QStringLiteral(u"服务器无响应");
        problem = Problem::NoAnswer;
    } else if (state.away) {
        // Away by itself: the panel says why, so the operator coming back knows what happened.
        text = state.awayNote.isEmpty() ? QStringLiteral(u"离开") : state.awayNote;
    }
    panels_[4]->setText(text);
    // Read out as what the panel is and what it says now; a change is announced.
    SetSpokenName(panels_[4], QStringLiteral(u"连接状态：") + text);
    return problem;
}

}  // namespace morvale::ui
