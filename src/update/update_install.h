#pragma once

// Running a downloaded installer: at the next start, or at once when the operator agrees to restart.
// The installer runs detached with "/SILENT=yes" and the program's directory as working directory,
// and only after its signature has been checked again (the file waited on disk in the meantime).

#include <functional>
#include <string>

#include "update/auto_update.h"

namespace morvale {

// Starts program detached with args in workDir; true when it was started.
using InstallerLauncher = std::function<bool(const std::string& program, const std::string& workDir)>;
// Starts the program detached (it outlives this one) with "/SILENT=yes".
bool LaunchInstallerDetached(const std::string& program, const std::string& workDir);

// The start-up step: runs a waiting installer when the description names another version than the
// running one (and not "0.0.0.0") and update/ExeDownload is set; otherwise removes the installer and
// clears the flag. True when the installer was started: the program then ends at once.
bool InstallPendingUpdate(const UpdateSetup& setup, const InstallerLauncher& launch = LaunchInstallerDetached);

enum class RestartOutcome { NothingPending, Launched, LaunchFailed };
// "Restart now": the same check and launch while the workbench runs.
RestartOutcome RunUpdateNow(const UpdateSetup& setup, const InstallerLauncher& launch = LaunchInstallerDetached);

}  // namespace morvale
