// Whatever HTML is pasted into the message input (reduced by the sanitiser first, as the input does)
// is written back by the serializer as its own small markup only, and writing that again changes
// nothing. Runs Qt's text engine on the offscreen platform.

#include <QGuiApplication>
#include <QTextDocument>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/browser/html_sanitizer.h"
#include "ui/browser/input_serializer.h"

namespace {

bool IsSerializerTag(QStringView name) {
    static const std::array<QString, 8> kTags = {QStringLiteral("P"),      QStringLiteral("BR"), QStringLiteral("STRONG"),
                                                 QStringLiteral("EM"),     QStringLiteral("U"),  QStringLiteral("FONT"),
                                                 QStringLiteral("A"),      QStringLiteral("IMG")};
    for (const QString& tag : kTags)
        if (tag == name) return true;
    return false;
}

QString Serialized(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return morvale::ui::SerializeInputHtml(document);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string pasted = morvale::ui::SanitizeHtml(std::string_view(reinterpret_cast<const char*>(data), size),
                                                         {"http://127.0.0.1:8848"});
    const QString out = Serialized(QString::fromUtf8(pasted.data(), static_cast<qsizetype>(pasted.size())));
    for (qsizetype lt = out.indexOf(QLatin1Char('<')); lt >= 0; lt = out.indexOf(QLatin1Char('<'), lt + 1)) {
        const qsizetype start = lt + (out.mid(lt, 2) == QLatin1String("</") ? 2 : 1);
        qsizetype end = start;
        while (end < out.size() && out.at(end) != QLatin1Char(' ') && out.at(end) != QLatin1Char('>')) ++end;
        if (!IsSerializerTag(QStringView(out).mid(start, end - start))) __builtin_trap();
    }
    if (Serialized(out) != out) __builtin_trap();
    return 0;
}
