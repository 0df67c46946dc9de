/*
 * Checks which environment variable picks the locale for messages, which locale names count as
 * Chinese, and that Qt's own Chinese translations can be installed. MessagesLocaleName takes a
 * lookup function instead of reading the process environment, so each case brings its own
 * variables and the result does not depend on the machine running the test.
 */
#include "ui/common/chinese_locale.h"

#include <QCoreApplication>
#include <map>

#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

TEST(ChineseLocale, MessagesLocaleFromTheEnvironment) {
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        const char* expected;
    } cases[] = {
        {"nothing set", {}, ""},
        {"LANG", {{"LANG", "C.UTF-8"}}, "C.UTF-8"},
        {"LC_MESSAGES over LANG", {{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, "en_US.UTF-8"},
        {"LC_ALL over both", {{"LANG", "C"}, {"LC_MESSAGES", "C"}, {"LC_ALL", "zh_TW.UTF-8"}}, "zh_TW.UTF-8"},
        {"empty is not set", {{"LC_ALL", ""}, {"LANG", "zh_CN.GB18030"}}, "zh_CN.GB18030"},
    };
    for (const auto& c : cases) {
        const auto env = [&](const char* n) -> const char* {
            const auto it = c.env.find(n);
            // An unset name gives null, as getenv does. The "empty is not set" case shows that an
            // empty value falls through to the next variable.
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(MessagesLocaleName(env), c.expected) << c.name;
    }
}

TEST(ChineseLocale, ChineseNames) {
    for (const char* name : {"zh", "zh_CN", "zh_CN.UTF-8", "zh_TW.Big5", "zh.UTF-8", "zh_HK@stroke"})
        EXPECT_TRUE(IsChineseLocaleName(name)) << name;
    // "zha_XX" and "z" show that the language part must be exactly "zh", followed by nothing, "_",
    // "." or "@".
    for (const char* name : {"", "C", "C.UTF-8", "POSIX", "en_US.UTF-8", "zha_XX", "z"})
        EXPECT_FALSE(IsChineseLocaleName(name)) << name;
}

// Qt's own texts of the file dialog and the standard buttons, in Chinese.
TEST(ChineseLocale, QtTranslationsInstalled) {
    // The result lists the catalogues that were loaded; without the system's Qt translations,
    // "qtbase" is missing.
    const QStringList loaded = InstallQtChineseTranslations(*QCoreApplication::instance());
    ASSERT_TRUE(loaded.contains(QStringLiteral("qtbase"))) << "qt6-translations-l10n is missing";
    EXPECT_TRUE(QCoreApplication::translate("QFileDialog", "File &name:").contains(QStringLiteral(u"文件")));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral(u"取消"));
    // The file types in the file dialog's list, asked for under Qt 6's name of their provider.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"), QStringLiteral(u"文件夹"));
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "%1 File").arg(QStringLiteral("PDF")),
              QStringLiteral(u"PDF 文件"));
}

}  // namespace
}  // namespace morvale::ui
