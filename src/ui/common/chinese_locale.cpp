#include "ui/common/chinese_locale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>

namespace morvale::ui {
namespace {

// Qt 6 asks for the file dialog's file types ("Folder", "%1 File") under the name of its file icon
// provider; Qt's Chinese catalog still keeps them under the file dialog's.
class FileTypeTranslator : public QTranslator {
  public:
    FileTypeTranslator(const QTranslator& catalog, QObject* parent)
        : QTranslator(parent), catalog_(catalog) {}

    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        return catalog_.translate("QFileDialog", source, disambiguation, n);
    }
    bool isEmpty() const override { return false; }

  private:
    const QTranslator& catalog_;
};

}  // namespace

std::string MessagesLocaleName(const std::function<const char*(const char*)>& env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = env(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

bool IsChineseLocaleName(std::string_view name) {
    return name.substr(0, 2) == "zh" &&
           (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

void UseChineseSystemLocale() {
    if (IsChineseLocaleName(MessagesLocaleName([](const char* n) { return std::getenv(n); }))) return;
    // Qt reads the system locale from the environment once, at its first use: read it now under a
    // Chinese LC_ALL, then give the environment back before the application sets the C library's
    // locale from it.
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old != nullptr ? old : "";
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    (void)QLocale::system();
    if (old != nullptr) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

QStringList InstallQtChineseTranslations(QCoreApplication& app) {
    QStringList loaded;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalog : {"qtbase", "qtmultimedia", "qtwebengine"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QLatin1String(catalog),
                             QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            loaded << QLatin1String(catalog);
            if (qstrcmp(catalog, "qtbase") == 0)
                QCoreApplication::installTranslator(new FileTypeTranslator(*translator, &app));
        } else {
            delete translator;
        }
    }
    return loaded;
}

}  // namespace morvale::ui
