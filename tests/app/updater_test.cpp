// The updater end to end against the stand-in service's `update` control: description, installer
// download, size and signature checks, the settings flag, the notice, and the install at the next start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <fstream>
#include <sstream>

#include "update/auto_update.h"
#include "update/update_install.h"
#include "update/update_signature.h"
#include "core/file_config.h"
#include "core/app_config.h"
#include "core/log.h"
#include "net/net.h"
#include "session/client.h"
#include "ui/common/qt_executor.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/notifier.h"
#include "ui/workbench/update_notice.h"
#include "support/child_process.h"
#include "support/qt_wait.h"

namespace morvale::test {
namespace {

// Reinterprets a char8_t literal as plain char bytes so UTF-8 text such as the Chinese
// descriptions can join std::string values; the bytes stay as they are.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Wraps text as a JSON string literal for the service's control calls, escaping only quote,
// backslash and newline, which covers kInstaller and the descriptions used here; e.g. the two
// lines `a"b` and `c` become "a\"b\nc".
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // The backslash goes in first and the character itself follows after the newline check, so
        // `"` becomes `\"`.
        if (c == '"' || c == '\\') out += '\\';
        // A newline becomes the two characters backslash and n; the continue keeps the raw newline
        // out of the output.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Reads a whole file as raw bytes; a file that cannot be opened yields an empty string, which the
// marker wait below relies on.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts matches that may overlap, since each search resumes one character after the last hit;
// e.g. "aa" in "aaaa" counts 3.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Any stat failure counts as absent, not only a missing file.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Writes a marker beside itself with its argument and working directory, as an installer would act.
const std::string kInstaller = "#!/bin/sh\necho \"$1 $(pwd)\" > \"$(dirname \"$0\")/installed.marker\"\n";

class UpdaterTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GT(sim.port, 0);
        // The directory is named after the test so no test sees another's installer, marker or
        // ini.
        dir = testing::TempDir() + "updater_" + testing::UnitTest::GetInstance()->current_test_info()->name();
        // Wipes any leftover from an earlier run and creates the prog subdirectory the updater
        // writes into.
        std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/prog'").c_str());
        logPath = dir + "/morvale.cdd";
        // All log output goes to this file so the tests can search its text.
        SetLogFilePath(logPath);
        config.SetFileName(dir + "/morvale.ini");
        // The flag is saved as 0 before the updater exists, so SavedFlag reads 1 only if the
        // updater itself saved it.
        config.SetInt("update/ExeDownload", 0);
        config.Save();
        setup.appName = "morvale";
        setup.versionText = "1.1.9.9";
        setup.version = {1, 1, 9, 9};
        setup.programDir = dir + "/prog";
        setup.descriptionPath = dir + "/morvale.up.ini";
        setup.publicKeyHex = BuiltInUpdateKey();
        setup.config = &config;
        // Steps are queued to the application object and run only while the Qt event loop turns,
        // as it does inside WaitUntil.
        setup.post = [](std::function<void()> step) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
        };
        updater = std::make_unique<AutoUpdate>(setup);
        updater->SetNoticeHandler([this](int type, const std::string& version, const std::string& notes) {
            notices.push_back(std::to_string(type) + "|" + version + "|" + notes);
        });
    }
    // The updater goes before the log file is detached.
    void TearDown() override {
        updater.reset();
        SetLogFilePath({});
    }

    // Adds the default filename unless the fields name one, and always ships kInstaller as the
    // installer body; the control call must answer with something.
    void Offer(const std::string& fields) {
        const std::string name =
            fields.find("\"filename\"") == std::string::npos ? "\"filename\":\"morvale-setup.run\"," : "";
        ASSERT_NE(sim.Control("update", "{" + name + "\"installer\":" + Json(kInstaller) + "," + fields + "}"), "");
    }
    // The version in the query matches setup.versionText, and l=demo names the site.
    std::string Url() const { return sim.BaseUrl() + "/dl/update.php?app=morvale&ver=1.1.9.9&l=demo"; }
    // One check to its end: idle again, or an installer waiting.
    void CheckAndWait() {
        // Waits for busy to clear, so this helper does not fit the case where busy stays set after
        // repeated failures.
        updater->Check(Url(), {});
        ASSERT_TRUE(WaitUntil([&] { return !updater->busy(); }));
    }
    // Reads a fresh TFileConfig from disk, so it sees only what was saved, not what is set in
    // memory on config.
    int SavedFlag() {
        TFileConfig saved;
        saved.SetFileName(config.FileName());
        saved.Load(true, false);
        return saved.GetInt("update/ExeDownload");
    }
    std::string Log() { return ReadAll(logPath); }
    // The default filename from Offer, placed in the program directory.
    std::string InstallerPath() const { return setup.programDir + "/morvale-setup.run"; }
    // Written by kInstaller beside itself, that is in the program directory.
    std::string Marker() const { return setup.programDir + "/installed.marker"; }

    Sim sim;
    std::string dir, logPath;
    TFileConfig config;
    UpdateSetup setup;
    std::unique_ptr<AutoUpdate> updater;
    std::vector<std::string> notices;
};

TEST(UpdateVersion, NewerWhenTheFirstDifferingPartIsGreater) {
    struct Case {
        const char* offered;
        std::array<int, 4> offeredParts;
        bool newer;
    };
    const std::string running = "1.1.9.9";
    const std::array<int, 4> runningParts{1, 1, 9, 9};
    for (const Case& c : {Case{"1.2.0.0", {1, 2, 0, 0}, true}, Case{"2.0.0.0", {2, 0, 0, 0}, true},
                          Case{"1.1.9.10", {1, 1, 9, 10}, true}, Case{"1.1.10.0", {1, 1, 10, 0}, true},
                          Case{"1.1.9.9", {1, 1, 9, 9}, false}, Case{"1.1.9.8", {1, 1, 9, 8}, false},
                          Case{"1.0.99.99", {1, 0, 99, 99}, false}, Case{"0.9.9.9", {0, 9, 9, 9}, false},
                          // Parts that say newer under an equal text: equal texts are never compared.
                          Case{"1.1.9.9", {9, 9, 9, 9}, false},
                          // A text that differs with equal parts (e.g. "01.1.9.9"): not newer.
                          Case{"01.1.9.9", {1, 1, 9, 9}, false}})
        EXPECT_EQ(IsNewerVersion(c.offered, c.offeredParts, running, runningParts), c.newer) << c.offered;
    EXPECT_FALSE(IsNewerVersion("1.1.9.9", {1, 1, 9, 9}, "1.2.0.0", {1, 2, 0, 0}));
}

TEST_F(UpdaterTest, NewerVersionIsDownloadedVerifiedMarkedAndRunAtTheNextStart) {
    // "||" in the description stands for a line break in the notice.
    Offer("\"version\":\"1.2.0.0\",\"noticetype\":1,\"description\":" + Json(U8(u8"修复||改进")));
    CheckAndWait();
    // done() turns true once the installer is downloaded and checked.
    ASSERT_TRUE(updater->done());
    EXPECT_EQ(SavedFlag(), 1);
    EXPECT_EQ(ReadAll(InstallerPath()), kInstaller);
    struct stat st {};
    ASSERT_EQ(::stat(InstallerPath().c_str(), &st), 0);
    // Only the owner's read, write and execute bits; e.g. 0755 would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // owner-only, executable
    ASSERT_EQ(notices.size(), 1u);
    // The "||" arrives in the notice as "\r\n".
    EXPECT_EQ(notices[0], std::string("1|1.2.0.0|修复\r\n改进"));
    const std::string log = Log();
    EXPECT_NE(log.find("有更新程序需要下载"), std::string::npos);
    EXPECT_NE(log.find("升级exe下载成功，写入ini标志重启程序后将自动更新"), std::string::npos);

    // A waiting installer refuses further checks in this run.
    updater->Check(Url(), {});
    // busy() is false at once, without any wait, so no fetch was started.
    EXPECT_FALSE(updater->busy());

    // The next start runs it detached, with "/SILENT=yes", in the program's directory.
    EXPECT_TRUE(InstallPendingUpdate(setup));
    // The shell may create the marker before echo writes into it, so the wait also needs content.
    ASSERT_TRUE(WaitUntil([&] { return Exists(Marker()) && !ReadAll(Marker()).empty(); }));
    // The marker proves the argument "/SILENT=yes" and the program directory as the working
    // directory.
    EXPECT_EQ(ReadAll(Marker()), "/SILENT=yes " + setup.programDir + "\n");
    EXPECT_NE(Log().find("发现升级包1.2.0.0" + InstallerPath()), std::string::npos);
    EXPECT_NE(Log().find("ShellExecute成功 " + InstallerPath()), std::string::npos);

    // Once the new version runs, the description names it: the installer goes and the flag clears.
    setup.versionText = "1.2.0.0";
    EXPECT_FALSE(InstallPendingUpdate(setup));
    EXPECT_FALSE(Exists(InstallerPath()));
    EXPECT_EQ(SavedFlag(), 0);
    EXPECT_NE(Log().find("启动程序版本 1.2.0.0"), std::string::npos);
}

TEST_F(UpdaterTest, NoticeTypeTwoAndThreeAreHandedOnAsTheyCome) {
    // Type 3 is passed on unchanged, and a missing description gives empty notes.
    Offer("\"version\":\"1.2.0.0\",\"noticetype\":3");
    CheckAndWait();
    ASSERT_TRUE(updater->done());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "3|1.2.0.0|");
    EXPECT_EQ(SavedFlag(), 1);
}

TEST_F(UpdaterTest, OlderOrEqualVersionsAndBadDescriptionsFetchNothing) {
    struct Case {
        std::string fields;
        const char* logged;  // nullptr: nothing to say, the offer is simply not newer
    };
    // Each case overwrites the previous offer; filenames with a path part are refused, as is a
    // size of 0 or 209715201, which is one more than 200×1024×1024.
    const std::vector<Case> cases = {
        {"\"version\":\"1.1.9.9\"", nullptr},
        {"\"version\":\"1.1.9.8\"", nullptr},
        {"\"version\":\"0.0.0.0\"", nullptr},
        {"\"version\":\"1.2.0.0\",\"filename\":\"../morvale-setup.run\"", "升级描述无效，不下载: filename=../"},
        {"\"version\":\"1.2.0.0\",\"filename\":\"sub/morvale-setup.run\"", "升级描述无效，不下载: filename=sub/"},
        {"\"version\":\"1.2.0.0\",\"filesize\":0", "升级描述无效，不下载: filesize=0"},
        {"\"version\":\"1.2.0.0\",\"filesize\":209715201", "升级描述无效，不下载: filesize=209715201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        Offer(c.fields);
        CheckAndWait();
        EXPECT_FALSE(updater->done());
        // After every refused offer phase() is back at 1, the same value the other refusal tests
        // expect.
        EXPECT_EQ(updater->phase(), 1);
        if (c.logged) {
            EXPECT_NE(Log().find(c.logged), std::string::npos);
        }
    }
    EXPECT_EQ(Count(Log(), "有更新程序需要下载"), 0u);
    EXPECT_FALSE(Exists(InstallerPath()));
    // The parent directory is checked too, since that is where "../" would have put the file.
    EXPECT_FALSE(Exists(dir + "/morvale-setup.run"));
    EXPECT_EQ(SavedFlag(), 0);
    EXPECT_TRUE(notices.empty());

    // An empty answer and one that is no INI file.
    for (const char* kind : {"empty", "garbage"}) {
        SCOPED_TRACE(kind);
        // count 1 faults only the next description request, answered with status 200 and an empty
        // or non-INI body.
        ASSERT_NE(sim.Control("fault", std::string("{\"path\":\"/dl/update.php\",\"kind\":\"") + kind +
                                           "\",\"status\":200,\"count\":1}"),
                  "");
        CheckAndWait();
        EXPECT_FALSE(updater->done());
    }
    // One log line per fault kind.
    EXPECT_EQ(Count(Log(), "升级描述无效（空或不是INI）"), 2u);
    EXPECT_FALSE(Exists(InstallerPath()));
}

TEST_F(UpdaterTest, RejectedInstallersAreNeverMarkedAndTheNextCheckStartsOver) {
    struct Case {
        std::string fields;
        std::string logged;
        bool fileStays;  // a wrong size leaves the file (not executable) for the next download
    };
    // Length of kInstaller as the service serves it; the size case offers one byte more.
    const std::string size = std::to_string(kInstaller.size());
    // One case with a size one byte over the download, and three signature cases: 128 zero digits
    // that parse but do not match, text that is not hex, and an offer the service is asked to
    // tamper with.
    const std::vector<Case> cases = {
        {"\"filesize\":" + std::to_string(kInstaller.size() + 1),
         "失败，已下载filesize=" + size + "字节 ,但update.php中要求应下载" + std::to_string(kInstaller.size() + 1) + "字节",
         true},
        {"\"signature\":\"" + std::string(128, '0') + "\"", "升级文件签名无效，已删除", false},
        {"\"signature\":\"not-hex\"", "升级文件签名无效，已删除", false},
        {"\"tamper\":true", "升级文件签名无效，已删除", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        // Each case searches only the log lines written after this mark.
        const size_t logMark = Log().size();
        Offer("\"version\":\"1.2.0.0\"," + c.fields);
        CheckAndWait();
        EXPECT_FALSE(updater->done());
        EXPECT_EQ(updater->phase(), 1);
        EXPECT_EQ(SavedFlag(), 0);
        EXPECT_TRUE(notices.empty());
        EXPECT_NE(Log().find(c.logged, logMark), std::string::npos) << Log().substr(logMark);
        // A wrong size leaves the file in place, while a bad signature deletes it.
        EXPECT_EQ(Exists(InstallerPath()), c.fileStays);
        if (c.fileStays) {
            struct stat st {};
            ASSERT_EQ(::stat(InstallerPath().c_str(), &st), 0);
            // No execute bit for anyone, so the kept file cannot be run as it is.
            EXPECT_EQ(st.st_mode & 0111, 0u);
        }
        // Nothing runs at the next start either.
        EXPECT_FALSE(InstallPendingUpdate(setup));
        EXPECT_FALSE(Exists(Marker()));
    }
    // The next check starts over from the description and takes a sound offer.
    Offer("\"version\":\"1.2.0.0\"");
    CheckAndWait();
    EXPECT_TRUE(updater->done());
    EXPECT_EQ(SavedFlag(), 1);
}

TEST_F(UpdaterTest, InstallerChangedOnDiskAfterTheCheckIsNotRunAtStart) {
    Offer("\"version\":\"1.2.0.0\"");
    CheckAndWait();
    ASSERT_TRUE(updater->done());
    {
        // Appending changes the file after it was verified, so the check made at start fails.
        std::ofstream out(InstallerPath(), std::ios::app);
        out << "touch /tmp/should-not-run\n";
    }
    EXPECT_FALSE(InstallPendingUpdate(setup));
    EXPECT_FALSE(Exists(InstallerPath()));
    EXPECT_FALSE(Exists(Marker()));
    EXPECT_EQ(SavedFlag(), 0);
    EXPECT_NE(Log().find("升级包签名无效，不运行并删除"), std::string::npos);
}

TEST_F(UpdaterTest, StartWithVersionZeroOrNoFlagNeverRunsTheInstaller) {
    Offer("\"version\":\"1.2.0.0\"");
    CheckAndWait();
    ASSERT_TRUE(updater->done());
    // The operator's flag was cleared (e.g. by hand): nothing runs and the installer goes.
    config.SetInt("update/ExeDownload", 0);
    // The flag was cleared only in memory, and InstallPendingUpdate reads it through setup.config,
    // so the in-memory 0 decides and the installer is deleted.
    EXPECT_FALSE(InstallPendingUpdate(setup));
    EXPECT_FALSE(Exists(InstallerPath()));

    std::ofstream(setup.descriptionPath) << "[morvale]\r\nversion=0.0.0.0\r\nfilename=x.run\r\n";
    std::ofstream(setup.programDir + "/x.run") << kInstaller;
    config.SetInt("update/ExeDownload", 1);
    EXPECT_FALSE(InstallPendingUpdate(setup));
    EXPECT_FALSE(Exists(Marker()));
    // The refusal also saves the flag back to 0.
    EXPECT_EQ(SavedFlag(), 0);
}

TEST_F(UpdaterTest, ThreeFailedDownloadsStopTheChecksUntilRestart) {
    // count -1 makes every description request fail with status 500, as the three fetches below
    // show.
    ASSERT_NE(sim.Control("fault", "{\"path\":\"/dl/update.php\",\"kind\":\"status\",\"status\":500,\"count\":-1}"), "");
    updater->Check(Url(), {});
    // The wait ends at the third logged error, after three attempts at the URL.
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "[HttpDownload::Execute]e=") == 3; }));
    EXPECT_EQ(Count(Log(), "[HttpDownload::Execute]url="), 3u);
    EXPECT_NE(Log().find("Exception [HttpDownload::Execute]e=HTTP/1.1 500"), std::string::npos);
    // Unlike CheckAndWait, this test expects busy to stay true after the failures.
    EXPECT_TRUE(updater->busy());
    // Busy stays set: a later tick is refused there and then, and fetches nothing.
    updater->Check(Url(), {});
    // Still three fetches, so the refused Check started no request.
    EXPECT_EQ(Count(Log(), "[HttpDownload::Execute]url="), 3u);
}

// Root may write anywhere, so a directory that is not there stands for one it may not write to.
std::string LockedProgramDir(const std::string& dir) {
    // As root the path is a missing directory; otherwise it is a 0500 directory that its owner can
    // read but not write.
    const std::string locked = dir + (::geteuid() == 0 ? "/missing" : "/locked");
    if (::geteuid() != 0) ::mkdir(locked.c_str(), 0500);
    return locked;
}

TEST_F(UpdaterTest, SystemInstalledProgramIsToldOfANewerVersionAndDownloadsNothing) {
    struct Case {
        const char* name;
        bool lockedDir;
        bool systemInstalled;
    };
    // Two routes to notify-only: a program directory that cannot be written, and the
    // systemInstalled setting.
    for (const Case& c : {Case{"unwritable folder", true, false}, Case{"package-managed", false, true}}) {
        SCOPED_TRACE(c.name);
        notices.clear();
        const size_t fetchedBefore = Count(Log(), "[HttpDownload::Execute]url=");
        setup.programDir = c.lockedDir ? LockedProgramDir(dir) : dir + "/prog";
        setup.systemInstalled = c.systemInstalled;
        // A new updater is built for each case, with the changed setup.
        updater = std::make_unique<AutoUpdate>(setup);
        updater->SetNoticeHandler([this](int type, const std::string& version, const std::string& notes) {
            notices.push_back(std::to_string(type) + "|" + version + "|" + notes);
        });
        // Noticetype 2 is offered, but a notify-only updater reports type 3, as the next check
        // shows.
        Offer("\"version\":\"1.2.0.0\",\"noticetype\":2,\"description\":\"a||b\"");
        updater->Check(Url(), {});
        // Waits on the notice rather than on busy.
        ASSERT_TRUE(WaitUntil([&] { return !notices.empty(); }));
        EXPECT_EQ(notices, std::vector<std::string>{"3|1.2.0.0|a\r\nb"});
        EXPECT_TRUE(updater->notifyOnly());
        EXPECT_TRUE(updater->done());
        // Only the description was fetched: no installer, no flag for the next start, no further checks.
        updater->Check(Url(), {});
        // Exactly one more fetch, the description; the second Check fetched nothing.
        EXPECT_EQ(Count(Log(), "[HttpDownload::Execute]url="), fetchedBefore + 1);
        // The notify-only line names the program directory and appears once per directory.
        EXPECT_EQ(Count(Log(), "有新版本时只提示，不下载升级程序: " + setup.programDir), 1u);
        EXPECT_FALSE(Exists(setup.programDir + "/morvale-setup.run"));
        EXPECT_EQ(SavedFlag(), 0);
    }
}

// No newer version: no notice, and done() stays false.
TEST_F(UpdaterTest, SystemInstalledProgramOnTheNewestVersionSaysNothing) {
    setup.programDir = LockedProgramDir(dir);
    updater = std::make_unique<AutoUpdate>(setup);
    Offer("\"version\":\"1.1.9.9\"");
    CheckAndWait();
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(updater->done());
}

// The workbench's side: the timer, the balloon and the restart question.
class RecordingTray : public ui::TrayPort {
  public:
    // Records each balloon as "title|text|msecs"; the other tray calls do nothing.
    void ShowBalloon(const QString& title, const QString& text, int msecs) override {
        balloons << title + "|" + text + "|" + QString::number(msecs);
    }
    void HideBalloon() override {}
    void SetIconList(const std::vector<int>&) override {}
    void SetHint(const QString&) override {}
    QStringList balloons;
};

// Adds a shown window, a client and the notice to the updater fixture; exits are counted instead
// of ending the program, and launches are recorded and report launchWorks.
class UpdateNoticeTest : public UpdaterTest {
  protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        client = std::make_unique<Client>(std::make_unique<Net>(), executor, ClientOptions{"morvale", sim.BaseUrl()});
        window.setWindowTitle(QStringLiteral(u"workbench"));
        window.show();
        // The exit callback only counts, so the test keeps running after a restart is asked for.
        notice = std::make_unique<ui::UpdateNotice>(*client, setup, &window, &tray, [this] { ++exits; });
        // The stub takes the place of a real process start and records the installer and its
        // working directory.
        notice->SetLauncher([this](const std::string& program, const std::string& workDir) {
            launched.push_back(program + "|" + workDir);
            return launchWorks;
        });
    }
    void TearDown() override {
        notice.reset();
        client.reset();
        UpdaterTest::TearDown();
    }
    // After the wait times out this may return nullptr or a hidden box, so callers check it.
    QMessageBox* Question() {
        QMessageBox* box = nullptr;
        WaitUntil([&] {
            box = window.findChild<QMessageBox*>();
            return box != nullptr && box->isVisible();
        });
        return box;
    }

    ui::QtExecutor executor;
    std::unique_ptr<Client> client;
    QWidget window;
    RecordingTray tray;
    std::unique_ptr<ui::UpdateNotice> notice;
    std::vector<std::string> launched;
    bool launchWorks = true;
    int exits = 0;
};

TEST_F(UpdateNoticeTest, ChecksAtOnceAndEveryFiveMinutesUntilABalloonSaysANewVersionWaits) {
    // Unlike Url(), the notice's own check URL leaves l empty.
    EXPECT_EQ(notice->CheckUrl(), sim.BaseUrl() + "/dl/update.php?app=morvale&ver=1.1.9.9&l=");
    Offer("\"version\":\"1.2.0.0\",\"noticetype\":1,\"description\":" + Json(U8(u8"修复||改进")));
    notice->Start();
    // 300000 ms is the five-minute interval.
    EXPECT_EQ(notice->tmrAutoUpdate().interval(), 300000);
    ASSERT_TRUE(WaitUntil([&] { return !tray.balloons.isEmpty(); }));
    // The balloon carries the version, the notes with "||" as "\r\n" and a closing line, and stays
    // up for 30000 ms.
    EXPECT_EQ(tray.balloons.front(), ui::ToQ(AppTitle()) + QStringLiteral(u"升级提示!|已成功升级到新版本 1.2.0.0\r\n修复\r\n改进\r\n重启程序才能生效！|30000"));
    EXPECT_TRUE(notice->updateNotified());
    // The timer stops once a newer version is announced.
    EXPECT_FALSE(notice->tmrAutoUpdate().isActive());
    // The debug switch cannot bring the checks back once a version waits.
    notice->SetActive(true);
    EXPECT_FALSE(notice->tmrAutoUpdate().isActive());
    EXPECT_EQ(SavedFlag(), 1);
}

// In notify-only mode a box points to the home page, and OK neither launches nor exits.
TEST_F(UpdateNoticeTest, SystemInstalledProgramSaysWhereTheNewVersionIs) {
    setup.programDir = LockedProgramDir(dir);
    // The notice is rebuilt with the unwritable program directory.
    notice = std::make_unique<ui::UpdateNotice>(*client, setup, &window, &tray, [this] { ++exits; });
    Offer("\"version\":\"1.2.0.0\",\"noticetype\":2,\"description\":" + Json(U8(u8"新功能")));
    notice->Start();
    QMessageBox* box = Question();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral(u"有新版本 1.2.0.0\r\n新功能\r\n\r\n本程序由系统的软件包安装，不能自动升级。请从 ") +
                               ui::ToQ(HomePageUrl()) + QStringLiteral(u" 获取新版本的软件包并安装。"));
    EXPECT_TRUE(notice->updateNotified());
    EXPECT_FALSE(notice->tmrAutoUpdate().isActive());
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(exits, 0);
}

// SetActive(false) stops the timer and SetActive(true) starts it again while no version waits.
TEST_F(UpdateNoticeTest, DebugSwitchStopsAndRestartsTheChecks) {
    notice->Start();
    EXPECT_TRUE(notice->tmrAutoUpdate().isActive());
    notice->SetActive(false);
    EXPECT_FALSE(notice->tmrAutoUpdate().isActive());
    notice->SetActive(true);
    EXPECT_TRUE(notice->tmrAutoUpdate().isActive());
}

TEST_F(UpdateNoticeTest, RestartQuestionRunsTheInstallerAndEndsTheProgramOnYes) {
    struct Case {
        QMessageBox::StandardButton answer;
        bool launchWorks;
        size_t launches;
        const char* failureShown;  // nullptr: no failure box
    };
    // Yes with a working launch gives one launch and one exit; Yes with a failing launch shows
    // "升级失败" first and exits after OK; No gives no launch and no exit.
    for (const Case& c : {Case{QMessageBox::Yes, true, 1, nullptr}, Case{QMessageBox::Yes, false, 1, "升级失败"},
                          Case{QMessageBox::No, true, 0, nullptr}}) {
        SCOPED_TRACE(c.answer == QMessageBox::Yes ? (c.launchWorks ? "yes" : "yes, launch fails") : "no");
        // A new notice for each case, replacing and destroying the previous one.
        notice = std::make_unique<ui::UpdateNotice>(*client, setup, &window, &tray, [this] { ++exits; });
        notice->SetLauncher([this](const std::string& program, const std::string& workDir) {
            launched.push_back(program + "|" + workDir);
            return launchWorks;
        });
        launched.clear();
        exits = 0;
        launchWorks = c.launchWorks;
        // The in-memory flag is reset so each case downloads afresh.
        config.SetInt("update/ExeDownload", 0);
        Offer("\"version\":\"1.2.0.0\",\"noticetype\":2,\"description\":" + Json(U8(u8"新功能")));
        // Minimized first, so the question can be seen to bring the window back.
        window.showMinimized();
        notice->Start();
        QMessageBox* box = Question();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), ui::ToQ(AppTitle()) + QStringLiteral(u"升级提示!"));
        EXPECT_EQ(box->text(), QStringLiteral(u"已成功升级到新版本 1.2.0.0\r\n新功能\r\n\r\n本次升级需要重启程序才能生效，立即重启？"));
        EXPECT_FALSE(window.isMinimized());  // brought to the front for the question
        EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
        box->button(c.answer)->click();
        // Flushes the deferred deletes so a closed box is gone before the next Question() searches
        // for boxes.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(launched.size(), c.launches);
        if (c.launches == 1) {
            // The installer runs with the program directory as its working directory.
            EXPECT_EQ(launched[0], InstallerPath() + "|" + setup.programDir);
        }
        if (c.failureShown) {
            QMessageBox* failure = Question();
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->text(), QStringLiteral(u"升级失败"));
            // No exit while the failure box is still open.
            EXPECT_EQ(exits, 0);
            failure->button(QMessageBox::Ok)->click();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // Yes always ends the program, even after a failed launch.
        EXPECT_EQ(exits, c.answer == QMessageBox::Yes ? 1 : 0);
        // On No the installer waits for the next start.
        if (c.answer == QMessageBox::No) {
            // On No the saved flag and the installer stay for the next start.
            EXPECT_EQ(SavedFlag(), 1);
            EXPECT_TRUE(Exists(InstallerPath()));
        }
    }
}

}  // namespace
}  // namespace morvale::test
