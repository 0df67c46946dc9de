/*
 * Registers fallback families so that text asked for in 宋体, 新宋体 or Tahoma is drawn with the first
 * installed font of the list.
 */
#include "ui/common/fonts.h"

#include <QFont>
#include <QStringList>

namespace morvale::ui {

void MapChineseFonts() {
    const QStringList cjk{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                          QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Droid Sans Fallback")};
    for (const QString& family : {QStringLiteral(u"宋体"), QStringLiteral(u"新宋体"), QStringLiteral("Tahoma")})
        QFont::insertSubstitutions(family, cjk);
}

}  // namespace morvale::ui
