#include "ui/common/icons.h"

#include <QPainter>
#include <QSvgRenderer>

// Static libraries need their resources registered by hand before the first use; the macro must be
// used outside any namespace.
static void InitCommonResources() { Q_INIT_RESOURCE(resources); }

namespace morvale::ui {

namespace {

void EnsureResources() {
    static const bool loaded = (InitCommonResources(), true);
    (void)loaded;
}

QIcon SvgIcon(const QString& path) {
    EnsureResources();
    return QIcon(path);
}

}  // namespace

QIcon MainIcon() { return SvgIcon(QStringLiteral(":/icons/MAINICON.svg")); }

QIcon NumberedIcon(int number) {
    if (number < 1 || number > 4) return {};
    return SvgIcon(QStringLiteral(":/icons/%1.svg").arg(number));
}

QPixmap LoginBanner(const QSize& size) {
    EnsureResources();
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/login_banner.svg"));
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

}  // namespace morvale::ui
