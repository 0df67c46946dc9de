#include "app/old_settings.h"

#include <string>

#include "core/file_config.h"
#include "core/resources.h"

namespace morvale {

bool HasOldSettings(const TFileConfig& config) { return config.GetInt("browser/handle_magnets") != 0; }

void ConvertOldSettings(TFileConfig& config) {
    const int firstRun = config.GetInt("gui/first_run");
    const std::string site = config.GetString("gui/auto_login_domain");
    const std::string user = config.GetString("gui/auto_login_user");
    const std::string pass = config.GetString("gui/auto_login_pass");

    // Only the defaults, without reading the old file again; written over it in one step by Save.
    TFileConfig fresh;
    fresh.SetDefaultResource(kDefaultSettingsResource);
    fresh.SetFileName(config.FileName());
    if (const auto defaults = TextResource(kDefaultSettingsResource)) fresh.Parse(*defaults);
    fresh.SetInt("general/FirstRun", firstRun);
    if (site != "0") {
        fresh.SetInt("general/RememberPass", 1);
        fresh.SetInt("general/AutoLogin", 1);
        fresh.SetString("general/AutoLoginSite", site);
        fresh.SetString("general/AutoLoginUser", user);
        fresh.SetString("general/AutoLoginPass", pass);
    }
    config = fresh;
    // Re-read what was written so the store knows the file's time and the next load is a no-op.
    if (config.Save()) config.Load(true, true);
}

}  // namespace morvale
