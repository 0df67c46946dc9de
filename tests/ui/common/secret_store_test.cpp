#include "ui/common/secret_store.h"

#include <sys/stat.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "core/temp_dir.h"
#include "support/qt_wait.h"
#include "support/secret_service.h"
#include "support/until.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

using test::ReadFile;
using test::SecretService;
using test::WaitUntil;

constexpr const char* kRemembered =
    "[general]\r\nAutoLoginSite=Demo\r\nAutoLoginUser=Admin\r\nAutoLoginPass=secret1\r\n"
    "[net]\r\nProxy=1\r\nProxyServer=proxy.cn\r\nProxyPort=8080\r\nProxyUser=op\r\nProxyPass=p@ss\r\n";

class SecretStoreTest : public testing::Test {
  protected:
    void SetUp() override { SetLogFilePath(dir_ / "morvale.cdd"); }
    void TearDown() override { SetLogFilePath({}); }

    // The settings of the test's file, written from text first when given.
    TFileConfig& Settings(const char* text = nullptr) {
        if (text != nullptr) test::WriteFile(Path(), text);
        OpenSettings(settings_, Path());
        return settings_;
    }
    std::string Path() const { return dir_ / "morvale.ini"; }
    // The key as the next start reads it from the file.
    std::string OnDisk(const char* key) const {
        TFileConfig fresh;
        OpenSettings(fresh, Path());
        return fresh.GetString(key);
    }
    // What a store answers for entry (on a fresh settings store of the same file, as the next start).
    std::optional<std::string> ReadBack(const SecretStore::Entry& entry) {
        TFileConfig fresh;
        OpenSettings(fresh, Path());
        SecretStore store(fresh);
        std::optional<std::string> answer;
        store.Read(entry, &store, [&](const std::string& password) { answer = password; });
        WaitUntil([&] { return answer.has_value(); });
        return answer;
    }
    std::string Log() const { return ReadFile(dir_ / "morvale.cdd"); }

    test::TempDir dir_;
    TFileConfig settings_;
};

TEST_F(SecretStoreTest, WrittenPasswordsLiveInTheStoreKeyedBySiteOperatorAndProxy) {
    SecretService service;
    ASSERT_TRUE(service.ready());
    SecretStore store(Settings("[net]\r\nProxyServer=proxy.cn\r\nProxyPort=8080\r\nProxyUser=op\r\n"));
    QSignalSpy missing(&store, &SecretStore::ServiceMissing);
    const struct {
        const char* name;
        SecretStore::Entry entry;
        std::string account;
        const char* settingsKey;
    } cases[] = {
        {"sign-in", SecretStore::SignInEntry("Shop-1", "WWW01"), "shop-1/www01/login", "general/AutoLoginPass"},
        {"proxy", store.ProxyEntry(), "proxy/op@proxy.cn:8080", "net/ProxyPass"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.entry.account, c.account) << c.name;
        EXPECT_EQ(ReadBack(c.entry), "") << c.name << ": nothing kept for it yet";
        store.Write(c.entry, "new-pass");
        ASSERT_TRUE(WaitUntil([&] { return SecretService::Lookup(c.account) == "new-pass"; })) << c.name;
        // Once the store has it, the settings file's copy is gone.
        ASSERT_TRUE(WaitUntil([&] { return OnDisk(c.settingsKey).empty(); })) << c.name;
        EXPECT_EQ(ReadBack(c.entry), "new-pass") << c.name;
        EXPECT_EQ(ReadFile(Path()).find("new-pass"), std::string::npos) << c.name;
    }
    EXPECT_EQ(missing.count(), 0);

    // An emptied field forgets the password.
    store.Write(cases[0].entry, "");
    EXPECT_TRUE(WaitUntil([] { return !SecretService::Lookup("shop-1/www01/login"); }));
    EXPECT_EQ(ReadBack(cases[0].entry), "");
}

TEST_F(SecretStoreTest, PasswordsInTheSettingsFileMoveIntoTheStoreOnce) {
    SecretService service;
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(SecretService::Store("demo/admin/login", "older"));
    SecretStore store(Settings(kRemembered));
    store.MoveSettingsPasswords();
    ASSERT_TRUE(WaitUntil([&] { return OnDisk("general/AutoLoginPass").empty() && OnDisk("net/ProxyPass").empty(); }));
    // The file's password is the newer one; the other settings stay.
    EXPECT_EQ(SecretService::Lookup("demo/admin/login"), "secret1");
    EXPECT_EQ(SecretService::Lookup("proxy/op@proxy.cn:8080"), "p@ss");
    EXPECT_EQ(OnDisk("general/AutoLoginUser"), "Admin");
    EXPECT_EQ(OnDisk("net/ProxyServer"), "proxy.cn");
    EXPECT_EQ(ReadBack(SecretStore::SignInEntry("demo", "admin")), "secret1");
    EXPECT_EQ(ReadBack(store.ProxyEntry()), "p@ss");
    EXPECT_EQ(test::Count(Log(), "moved into the secret store"), 2u);
    EXPECT_FALSE(store.serviceMissing());
}

TEST_F(SecretStoreTest, WithoutASessionBusThePasswordsStayInTheSettingsFileAndThatIsSaidOnce) {
    test::NoSessionBus noBus;
    SecretStore store(Settings(kRemembered));
    QSignalSpy missing(&store, &SecretStore::ServiceMissing);
    store.MoveSettingsPasswords();
    ASSERT_TRUE(WaitUntil([&] { return store.serviceMissing(); }));
    store.Write(SecretStore::SignInEntry("demo", "admin"), "typed-later");
    store.WriteProxyPassword("proxy-later");

    EXPECT_EQ(OnDisk("general/AutoLoginPass"), "typed-later");
    EXPECT_EQ(OnDisk("net/ProxyPass"), "proxy-later");
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(missing.count(), 1);
    EXPECT_EQ(test::Count(Log(), ToGbk(SecretStore::MissingNotice())), 1u);
    // The next start finds it there.
    EXPECT_EQ(ReadBack(SecretStore::SignInEntry("demo", "admin")), "typed-later");
}

// A store that takes the write but never answers (the keyring daemon stopped): at the end of the
// program the password goes to the settings file rather than being lost.
TEST_F(SecretStoreTest, AWriteTheStoreNeverAnswersEndsInTheSettingsFile) {
    SecretService service;
    ASSERT_TRUE(service.ready());
    SecretStore store(Settings());
    service.Freeze();
    store.Write(SecretStore::SignInEntry("demo", "admin"), "secret9");
    store.Flush(std::chrono::milliseconds(300));
    EXPECT_EQ(OnDisk("general/AutoLoginPass"), "secret9");
}

}  // namespace
}  // namespace morvale::ui
