/*
 * Checks the application-level helpers: fixed names, file-extension replacement, the build
 * version, where the config, log and update files are placed, how the settings file is opened and
 * seeded with defaults, autostart registration and build-folder detection. Path tests steer
 * placement through MORVALE_HOME or the XDG variables with test::ScopedEnv and work inside a
 * test::TempDir, so the real home is never touched. Settings tests go through TFileConfig and
 * compare its in-memory values with the bytes on disk separately, because OpenSettings may fill in
 * defaults in memory while leaving an existing file alone until Save. The process-wide Config() is
 * checked inside a death-test child process.
 */
#include "core/app_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_config.h"
#include "core/text_utils.h"
#include "temp_dir.h"

namespace morvale {
namespace {

// Only the emptiness of the home page address is checked, so the address itself can change without
// breaking this test.
TEST(AppNamesTest, FixedTexts) {
    EXPECT_EQ(AppName(), "morvale");
    EXPECT_EQ(AppTitle(), "MorVale在线客服");  // the literal is GBK, as is the title
    // The trailing backslash lets callers append a value name directly, as
    // ApplyAutoStartTest::Current does with AppTitle().
    EXPECT_EQ(RunKeyPath(), "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\");
    EXPECT_FALSE(HomePageUrl().empty());
}

// Only the part after the last slash is searched for a dot: "/a.b/morvale" gains the extension
// instead of losing ".b/morvale", and "x.y.z" loses only ".z". The new extension may carry more
// dots or start without one, as "_copy.cdd" shows.
TEST(ChangeFileExtTest, ReplacesFromLastDotOfTheName) {
    EXPECT_EQ(ChangeFileExt("/a/morvale.exe", ".ini"), "/a/morvale.ini");
    EXPECT_EQ(ChangeFileExt("/a/morvale", ".cdd"), "/a/morvale.cdd");
    EXPECT_EQ(ChangeFileExt("/a.b/morvale", ".ini"), "/a.b/morvale.ini");
    EXPECT_EQ(ChangeFileExt("/a/x.y.z", ".up.ini"), "/a/x.y.up.ini");
    EXPECT_EQ(ChangeFileExt("/a/app.cdd", "_copy.cdd"), "/a/app_copy.cdd");
}

// MORVALE_VERSION_TEXT must hold four dot-separated numbers; VersionNumber(i) returns the i-th of
// them and 0 for an index outside 0..3, as the checks for 4 and -1 show.
TEST(VersionTest, BuildVersionOfTheRunningProgram) {
    EXPECT_EQ(VersionText(), MORVALE_VERSION_TEXT);
    const auto parts = Split(MORVALE_VERSION_TEXT, ".");
    ASSERT_EQ(parts.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(VersionNumber(i), std::stoi(parts[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(VersionNumber(4), 0);
    EXPECT_EQ(VersionNumber(-1), 0);
}

// ExeDir is the executable path cut at its last slash, with no trailing slash; stat confirms that
// the path names an existing file.
TEST(FilePathsTest, ExecutableDirectoryAndName) {
    const std::string exe = ExePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.substr(0, exe.rfind('/')), ExeDir());
    struct stat st {};
    EXPECT_EQ(stat(exe.c_str(), &st), 0);
}

// With MORVALE_HOME set, each of the three files is named after the executable with its own
// extension and placed directly in that directory, which is created along with its missing parent
// "nested".
TEST(FilePathsTest, MorvaleHomeHoldsAllFiles) {
    test::TempDir dir;
    const std::string home = dir / "nested/home";
    test::ScopedEnv env("MORVALE_HOME", home);
    // The executable's bare file name, the base that ChangeFileExt rewrites for each expected
    // path.
    const std::string name = ExePath().substr(ExePath().rfind('/') + 1);
    EXPECT_EQ(ConfigPath(), home + "/" + ChangeFileExt(name, ".ini"));
    EXPECT_EQ(LogFilePath(), home + "/" + ChangeFileExt(name, ".cdd"));
    EXPECT_EQ(UpdateIniPath(), home + "/" + ChangeFileExt(name, ".up.ini"));
    struct stat st {};
    ASSERT_EQ(stat(home.c_str(), &st), 0);  // created on the way
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Without MORVALE_HOME the files go beside the executable when its directory is writable by this
// process; otherwise the config goes under XDG_CONFIG_HOME/morvale and the log under
// XDG_STATE_HOME/morvale. The test checks whichever branch matches the environment it runs in.
TEST(FilePathsTest, NextToWritableExecutableElseXdg) {
    // A MORVALE_HOME inherited from the environment would override both branches below, so it is
    // cleared first.
    unsetenv("MORVALE_HOME");
    test::TempDir dir;
    test::ScopedEnv cfg("XDG_CONFIG_HOME", dir / "cfg");
    test::ScopedEnv state("XDG_STATE_HOME", dir / "state");
    const std::string name = ExePath().substr(ExePath().rfind('/') + 1);
    if (access(ExeDir().c_str(), W_OK) == 0) {
        EXPECT_EQ(ConfigPath(), ExeDir() + "/" + ChangeFileExt(name, ".ini"));
        EXPECT_EQ(LogFilePath(), ExeDir() + "/" + ChangeFileExt(name, ".cdd"));
    } else {
        EXPECT_EQ(ConfigPath(), dir / "cfg/morvale/" + ChangeFileExt(name, ".ini"));
        EXPECT_EQ(LogFilePath(), dir / "state/morvale/" + ChangeFileExt(name, ".cdd"));
    }
}

// Opening a path that has no file writes every default to disk and leaves FirstRun at 1 in memory.
TEST(SettingsTest, FirstStartWritesTheDefaults) {
    test::TempDir dir;
    const std::string path = dir / "morvale.ini";
    TFileConfig c;
    OpenSettings(c, path);
    // Every key that has a default, in the settings table's order, section by section, with a blank
    // line in front of each section but the first.
    const std::string want =
        "[general]\r\nAutoStart = 1\r\nRememberPass = 1\r\nAutoLogin = 1\r\nAutoLoginSite = \r\n"
        "AutoLoginUser = \r\nAutoLoginPass = \r\nHideLogin = 0\r\nHideMainForm = 0\r\nFaqStand = 0\r\n"
        "FirstRun = 1\r\n"
        "\r\n[chat]\r\nPopupChatForm = 1\r\nEndChatConfirm = 1\r\nNextChatFocus = 1\r\n"
        "\r\n[net]\r\nProxy = 0\r\nProxyServer = \r\nProxyPort = \r\nProxyUser = \r\nProxyPass = \r\n"
        "ProxyDomain = \r\nMaxUploadMB = 50\r\n"
        "\r\n[sound]\r\nSoundNewVisitor = 1\r\nSoundNewVisitorWav = \r\nSoundNewCall = 1\r\n"
        "SoundNewCallWav = \r\nSoundNewMsg = 1\r\nSoundNewMsgWav = \r\nSoundSysinfo = 1\r\n"
        "SoundSysinfoWav = \r\n"
        "\r\n[popup]\r\nPopupNewCall = 1\r\nPopupNewMsg = 1\r\nPopupNewVisitor = 1\r\nPopupSysinfo = 1\r\n"
        "\r\n[hotkey]\r\nHotKeyNewMsg = 32881\r\nHotKeyFAQ = 113\r\nKeyNextChat = 32858\r\n"
        "HotKeySendMsg = 1\r\n"
        "\r\n[update]\r\nExeDownload = 0\r\n"
        "\r\n[view]\r\nFontSize = 0\r\n"
        "\r\n[workbench]\r\nHistoryDays = 365\r\n"
        "RequestSound = 1\r\nRequestBalloon = 1\r\nRequestBlink = 1\r\nReminderSeconds = 30\r\n";
    // Lines end in CRLF and each key is written as "Key = value", leaving nothing after "= " for
    // an empty value.
    EXPECT_EQ(test::ReadFile(path), want);
    EXPECT_EQ(c.GetInt("general/FirstRun"), 1);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The new file is owner read/write only; it holds keys such as AutoLoginPass and ProxyPass.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Sections in the stated order, and only the keys that have a default.
    std::vector<std::string> order;
    // Sections() is iterated in its own order, so the names are sorted by each section's index
    // field to recover the order they were added in.
    for (const auto& [name, section] : c.Sections()) order.push_back(name);
    std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return c.Sections().at(a).index < c.Sections().at(b).index;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"general", "chat", "net", "sound", "popup", "hotkey", "update",
                                               "view", "workbench"}));
    // These keys have no default and so must not appear after a first start; "browser" is not one
    // of the sections listed above.
    for (const char* none : {"general/Trace", "general/Debug", "sound/SoundNewCallOther",
                             "popup/PopupNewCallOther", "view/ShowLeftVisitor", "browser/handle_magnets"}) {
        EXPECT_FALSE(c.Exists(none)) << none;
    }
    // A sample of defaults, including empty ones, which must exist as keys holding an empty value
    // rather than be absent.
    const std::pair<const char*, const char*> defaults[] = {
        {"general/AutoStart", "1"},
        {"general/AutoLoginPass", ""},
        {"general/HideLogin", "0"},
        {"chat/NextChatFocus", "1"},
        {"net/Proxy", "0"},
        {"net/ProxyDomain", ""},
        {"net/MaxUploadMB", "50"},
        {"sound/SoundSysinfoWav", ""},
        {"popup/PopupSysinfo", "1"},
        {"hotkey/HotKeyNewMsg", "32881"},
        {"hotkey/HotKeyFAQ", "113"},
        {"hotkey/KeyNextChat", "32858"},
        {"hotkey/HotKeySendMsg", "1"},
        {"update/ExeDownload", "0"},
        {"view/FontSize", "0"},
    };
    for (const auto& [key, value] : defaults) {
        EXPECT_TRUE(c.Exists(key)) << key;
        EXPECT_EQ(c.GetString(key), value) << key;
    }
}

// MaxUploadBytes multiplies net/MaxUploadMB by kBytesPerMB; zero, a negative number, text and a
// missing key all give the 50 MB default, so "0" cannot mean no limit.
TEST(SettingsTest, UploadLimitFallsBackToTheDefaultUnlessPositive) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"10", 10 * kBytesPerMB}, {"1", kBytesPerMB}, {"0", 50 * kBytesPerMB},
        {"-5", 50 * kBytesPerMB}, {"lots", 50 * kBytesPerMB},
    };
    for (const auto& [text, bytes] : cases) {
        TFileConfig c;
        c.SetString("net/MaxUploadMB", text);
        EXPECT_EQ(MaxUploadBytes(c), bytes) << text;
    }
    EXPECT_EQ(MaxUploadBytes(TFileConfig{}), 50 * kBytesPerMB);  // no such key at all
}

// For an existing file OpenSettings adds the missing defaults in memory only; the first Save keeps
// the file's own lines at the start and appends the missing sections after them.
TEST(SettingsTest, ExistingFileGainsMissingDefaultsOnlyInMemoryUntilSaved) {
    test::TempDir dir;
    const std::string path = dir / "morvale.ini";
    const std::string own = "[general]\r\nAutoStart = 0\r\nFirstRun = 0\r\n";
    test::WriteFile(path, own);
    TFileConfig c;
    OpenSettings(c, path);
    EXPECT_EQ(test::ReadFile(path), own);  // not rewritten
    EXPECT_EQ(c.GetInt("general/AutoStart"), 0);
    EXPECT_EQ(c.GetString("view/FontSize"), "0");
    ASSERT_TRUE(c.Save());
    const std::string saved = test::ReadFile(path);
    // rfind(own, 0) == 0 checks that the saved text begins with the original content.
    EXPECT_EQ(saved.rfind(own, 0), 0u);
    EXPECT_NE(saved.find("\r\n[view]\r\nFontSize = 0\r\n"), std::string::npos);
}

// An unreadable file must leave the program running on defaults without writing them over the
// stored values, which here include a password.
TEST(SettingsTest, UnreadableSettingsFileIsNotReplacedByTheDefaults) {
    // The file is made unreadable by its mode, which holds for the unprivileged child.
    test::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the directory stays writable for a save
    const std::string path = dir / "morvale.ini";
    const std::string own = "[general]\r\nAutoLoginPass = secret\r\n";
    test::WriteFile(path, own);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // The lambda runs in the child and its 0 or 1 comes back as status; 0 means the child fell
    // back to FirstRun = 1.
    const int status = test::RunUnprivileged([&] {
        TFileConfig c;
        OpenSettings(c, path);
        return c.GetInt("general/FirstRun") == 1 ? 0 : 1;  // running on the defaults
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    // Once read permission is restored, the file still holds exactly its original bytes, so no
    // default was written over it.
    EXPECT_EQ(test::ReadFile(path), own);
}

TEST(SettingsTest, ConfigLivesInMorvaleHome) {
    // Config is created once per process, so it is checked in a freshly started copy of this program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    test::ScopedEnv env("MORVALE_HOME", dir.path());
    EXPECT_EXIT(
        {
            TFileConfig& c = Config();
            const bool ok = &c == &Config() && c.FileName() == ConfigPath() &&
                            c.FileName().rfind(dir.path() + "/", 0) == 0 &&
                            std::filesystem::exists(c.FileName()) && c.GetInt("general/FirstRun") == 1;
            std::fprintf(stderr, "%s", ok ? "config ok" : "config wrong");
            std::filesystem::remove_all(dir.path());  // exit skips the destructor
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "config ok");
}

// The fixture points XDG_CONFIG_HOME at a temp directory, so the autostart entry is written to
// entry_; Current() reads the command stored under the Run key and AppTitle(), or nullopt when
// there is no entry.
class ApplyAutoStartTest : public ::testing::Test {
  protected:
    std::optional<std::string> Current() { return RegReadValue(RunKeyPath() + AppTitle()); }
    test::TempDir dir_;
    // Members are built in declaration order, so dir_ exists before xdg_ and entry_ read its path;
    // moving dir_ below them would use an unconstructed TempDir.
    test::ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.path()};
    std::string entry_ = dir_ / "autostart/morvale.desktop";
    TFileConfig config_;
};

TEST_F(ApplyAutoStartTest, WritesRewritesOrDeletes) {
    config_.SetInt("general/AutoStart", 1);
    ApplyAutoStart(config_, "/opt/morvale/morvale");
    // The stored command is the program path followed by " /hide".
    EXPECT_EQ(Current(), "/opt/morvale/morvale /hide");

    ApplyAutoStart(config_, "/new/place/morvale");  // an entry for another path is rewritten
    EXPECT_EQ(Current(), "/new/place/morvale /hide");

    // The same value is left alone: a hand-edited entry stays byte for byte.
    const std::string edited = test::ReadFile(entry_) + "Comment=mine\n";
    test::WriteFile(entry_, edited);
    ApplyAutoStart(config_, "/new/place/morvale");
    EXPECT_EQ(test::ReadFile(entry_), edited);

    // With AutoStart at 0 the entry is removed, and a second removal when nothing exists does not
    // fail.
    config_.SetInt("general/AutoStart", 0);
    ApplyAutoStart(config_, "/new/place/morvale");
    EXPECT_EQ(Current(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(entry_));
    ApplyAutoStart(config_, "/new/place/morvale");  // nothing to delete: still nothing
    EXPECT_FALSE(std::filesystem::exists(entry_));
}

// A regular file in place of the autostart directory makes the write fail; the call returns
// normally and leaves no entry.
TEST_F(ApplyAutoStartTest, UnwritableAutostartDirectoryIsIgnored) {
    test::WriteFile(dir_ / "autostart", "a file where the directory should be");
    config_.SetInt("general/AutoStart", 1);
    ApplyAutoStart(config_, "/opt/morvale/morvale");
    EXPECT_EQ(Current(), std::nullopt);
}

// The start-up registers no autostart entry for a program in a build folder (CMakeCache.txt above it).
TEST(RunsFromBuildFolder, ACMakeCacheAboveTheProgram) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "build/dev/src/app");
    std::filesystem::create_directories(dir / "opt/morvale");
    test::WriteFile(dir / "build/dev/CMakeCache.txt", "# CMake cache\n");
    // A folder named like the cache is not one.
    std::filesystem::create_directories(dir / "opt/CMakeCache.txt");
    // The program's own directory and every parent above it are searched: a cache in build/dev
    // counts both for build/dev/morvale and for a program three levels deeper.
    EXPECT_TRUE(RunsFromBuildFolder(dir / "build/dev/src/app/morvale"));
    EXPECT_TRUE(RunsFromBuildFolder(dir / "build/dev/morvale"));
    EXPECT_FALSE(RunsFromBuildFolder(dir / "opt/morvale/morvale"));
    // A cache only below the program's directory does not count.
    EXPECT_FALSE(RunsFromBuildFolder(dir / "build/morvale"));
    // A bare name and an empty path have no directory to search and give false.
    EXPECT_FALSE(RunsFromBuildFolder("morvale"));
    EXPECT_FALSE(RunsFromBuildFolder(""));
}

}  // namespace
}  // namespace morvale
