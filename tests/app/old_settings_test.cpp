// Settings files of an older program version, on disk: converted once at start-up, and an unreadable
// settings file left alone.

#include "app/old_settings.h"

#include <sys/stat.h>

#include "app/load_form.h"
#include "app_fixture.h"
#include "core/temp_dir.h"

namespace morvale {
namespace {

using morvale::test::ReadFile;
using morvale::test::WriteFile;

// Writes settings in the older sectioned format to disk and checks how the program converts them.
// ConvertOldSettings rewrites a store opened on that file into the current general/ keys and saves
// it, and building a TLoadForm runs the same conversion once at start-up and logs it. OldSettings
// builds the old text with CRLF line ends, varying only first_run and auto_login_domain. A
// directory standing where the settings file belongs is left as it is, and the defaults are used.
std::string OldSettings(const std::string& firstRun, const std::string& domain) {
    return "[gui]\r\nfirst_run=" + firstRun + "\r\nauto_login_domain=" + domain +
           "\r\nauto_login_user=op01\r\nauto_login_pass=secret1\r\n[browser]\r\nhandle_magnets=1\r\n";
}

class OldSettingsTest : public test::AppFixture {};

TEST_F(OldSettingsTest, ConvertedToDefaultsWithTheOldSignIn) {
    const struct {
        std::string firstRun, domain;
        int autoLogin;
        std::string site, user;
    } cases[] = {
        {"0", "shop", 1, "shop", "op01"},
        // "0" stands for no remembered sign-in: the defaults stay.
        {"1", "0", 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        const std::string path = home + "/old.ini";
        // The appended [general] section with HideLogin=1 lets the test see that conversion drops
        // keys already in the new format and keeps only defaults beside the sign-in.
        WriteFile(path, OldSettings(c.firstRun, c.domain) + "[general]\r\nHideLogin=1\r\n");
        TFileConfig store;
        OpenSettings(store, path);
        ASSERT_TRUE(HasOldSettings(store));
        ConvertOldSettings(store);

        TFileConfig saved;
        OpenSettings(saved, path);
        EXPECT_FALSE(HasOldSettings(saved));
        EXPECT_EQ(ReadFile(path).find("[gui]"), std::string::npos);
        EXPECT_EQ(saved.GetInt("general/FirstRun"), std::stoi(c.firstRun));
        EXPECT_EQ(saved.GetInt("general/AutoLogin"), c.autoLogin);
        EXPECT_EQ(saved.GetString("general/AutoLoginSite"), c.site);
        EXPECT_EQ(saved.GetString("general/AutoLoginUser"), c.user);
        // Only the defaults remain beside the sign-in.
        EXPECT_EQ(saved.GetInt("general/HideLogin"), 0);
        // The store the conversion ran on must agree with the file read back, so the conversion
        // updates memory as well as disk.
        EXPECT_EQ(store.GetString("general/AutoLoginSite"), c.site);
    }
}

TEST_F(OldSettingsTest, ConvertedOnceAtStartUp) {
    WriteFile(ConfigPath(), OldSettings("0", "shop"));
    {
        // Constructing the load form is what triggers the start-up conversion; the block destroys
        // it before the file is read back.
        ui::TLoadForm load;
        EXPECT_EQ(Config().GetString("general/AutoLoginSite"), "shop");
    }
    const std::string converted = ReadFile(ConfigPath());
    EXPECT_EQ(converted.find("handle_magnets"), std::string::npos);
    // The old password carries over as AutoLoginPass, written in the 'key = value' form.
    EXPECT_NE(converted.find("AutoLoginPass = secret1"), std::string::npos) << converted;
    EXPECT_NE(ReadFile(LogFilePath()).find("老配置转换为新配置"), std::string::npos);
}

TEST_F(OldSettingsTest, AnUnreadableSettingsFileIsLeftAloneAndTheDefaultsUsed) {
    // A directory where the file should be cannot be read by anyone, root included.
    ASSERT_EQ(::mkdir(ConfigPath().c_str(), 0700), 0);
    // Start-up must neither remove nor replace the directory; FirstRun and RememberPass at 1 show
    // that the defaults are in use.
    ui::TLoadForm load;
    struct stat st {};
    ASSERT_EQ(::stat(ConfigPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(Config().GetInt("general/FirstRun"), 1);
    EXPECT_EQ(Config().GetInt("general/RememberPass"), 1);
}

}  // namespace
}  // namespace morvale
