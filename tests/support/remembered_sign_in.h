#pragma once

// Settings of a workbench that has signed in before: no first-run window, the password remembered for
// the site "demo" of the stand-in service, and (with autoLogin) the sign-in started at once.

#include <string>

#include "core/file_config.h"

namespace morvale::test {

inline void RememberSignIn(TFileConfig& settings, const std::string& login, bool autoLogin) {
    settings.SetInt("general/FirstRun", 0);
    settings.SetInt("general/RememberPass", 1);
    settings.SetInt("general/AutoLogin", autoLogin ? 1 : 0);
    settings.SetString("general/AutoLoginSite", "demo");
    settings.SetString("general/AutoLoginUser", login);
    settings.SetString("general/AutoLoginPass", "123456");
}

}  // namespace morvale::test
