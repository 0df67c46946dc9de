/*
 * Converts between GBK byte strings and QString by way of UTF-8, using GbkToUtf8 and Utf8ToGbk;
 * empty input returns empty output without any conversion.
 */
#include "ui/common/qt_text.h"

namespace morvale::ui {

QString ToQ(std::string_view gbk) {
    if (gbk.empty()) return {};
    const std::string utf8 = GbkToUtf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToGbk(const QString& text, GbkFallback fallback) {
    if (text.isEmpty()) return {};
    const QByteArray utf8 = text.toUtf8();
    return Utf8ToGbk(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), fallback);
}

}  // namespace morvale::ui
