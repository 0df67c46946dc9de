#pragma once

// The program speaks Chinese on any desktop. Qt's own texts (the file dialog, the standard buttons,
// the web pages' menus) come from Qt's Chinese translations, and what Qt formats by the system locale
// (the file dialog's dates, sizes and file types) is formatted as in China, whatever LANG says: under
// "C.UTF-8" the file dialog would otherwise mix English into the Chinese windows.

#include <QStringList>
#include <functional>
#include <string>
#include <string_view>

class QCoreApplication;

namespace morvale::ui {

// The locale the environment gives for messages: the first set of LC_ALL, LC_MESSAGES and LANG
// ("zh_CN.UTF-8", "C.UTF-8"); empty when none is set. `env` reads a variable (null: not set).
std::string MessagesLocaleName(const std::function<const char*(const char*)>& env);

// Whether a locale name is Chinese (zh, zh_CN, zh_TW.UTF-8, ...).
bool IsChineseLocaleName(std::string_view name);

// Before the application is made: unless the environment's locale is Chinese already, Qt takes
// zh_CN as the system locale. The environment is left as it was: the C library and the programs
// started from here keep the desktop's locale.
void UseChineseSystemLocale();

// After the application is made: installs Qt's Chinese translations found in Qt's translations
// folder (qtbase, qtmultimedia, qtwebengine); the names of the catalogs loaded.
QStringList InstallQtChineseTranslations(QCoreApplication& app);

}  // namespace morvale::ui
