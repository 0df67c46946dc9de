#pragma once

// The application's fixed names, the locations of its files, its version, the single settings store
// and the autostart entry.
//
// The settings, log and update files take the executable's name with the extension changed. They live
// next to the executable when its directory is the program's own folder; otherwise the settings go to
// $XDG_CONFIG_HOME/morvale and the log and update description to $XDG_STATE_HOME/morvale. A non-empty
// MORVALE_HOME holds all three instead. The location is looked up at every call, and directories
// outside the executable's own are created (mode 0700) on the way.

#include <cstdint>
#include <string>

namespace morvale {

class TFileConfig;

std::string AppName();   // "morvale"
std::string AppTitle();  // "MorVale在线客服" (GBK)
std::string HomePageUrl();

std::string ExePath();  // full path of the running executable
std::string ExeDir();   // its directory, without a trailing "/"

// The executable's directory is the program's own folder, which holds its files and takes its
// updates: one the user may write to, and not the bin folder of an installation (/usr/bin,
// ~/.local/bin), which other programs share and a package manager may own. Even root, who may write
// to /usr/bin, keeps its files out of it.
bool ExeDirIsProgramFolder();

std::string ConfigPath();     // the settings file, "<name>.ini"
std::string LogFilePath();    // the diagnostic log, "<name>.cdd"
std::string UpdateIniPath();  // the update description, "<name>.up.ini"
// The folder of the program's data (the conversation history): MORVALE_HOME, the program's own folder
// or $XDG_DATA_HOME/morvale.
std::string DataDirPath();
std::string RunKeyPath();     // "HKCU\Software\Microsoft\Windows\CurrentVersion\Run\"

// Replaces the text from the last "." of the file name (not of a directory) with extension, or
// appends it when the name has none.
std::string ChangeFileExt(const std::string& path, const std::string& extension);

std::string VersionText();  // FileVersionText of the executable: "major.minor.release.build"
int VersionNumber(int i);   // 0 major, 1 minor, 2 release, 3 build; 0 when missing

// The program's settings store, opened on ConfigPath by OpenSettings at the first call.
TFileConfig& Config();

// Points store at path with the built-in defaults, loads it (forced, defaults merged) and, when there
// was no file yet, writes one from the defaults at once. A file that exists but cannot be read is left
// as it is; the program then runs on the defaults.
void OpenSettings(TFileConfig& store, const std::string& path);

// The largest file an operator may send (net/MaxUploadMB, in units of 1048576 bytes). A missing,
// zero or negative setting means the default: a limit is always in force.
inline constexpr int kDefaultMaxUploadMB = 50;
inline constexpr std::uint64_t kBytesPerMB = 1048576;
std::uint64_t MaxUploadBytes(const TFileConfig& config);

// Brings the autostart entry (RunKeyPath + AppTitle, the executable's path + " /hide") in line with
// general/AutoStart: written when wanted and missing or different, deleted when not wanted.
// Failures are ignored: autostart is a convenience.
void ApplyAutoStart(const TFileConfig& config, const std::string& exePath);
// The start-up's: the same for the running program, except one run from its build folder, which
// registers nothing unasked (the entry would point into a developer's tree).
void ApplyAutoStart();

// True when a folder above `exePath` holds CMakeCache.txt: the program runs where it was built.
bool RunsFromBuildFolder(const std::string& exePath);

}  // namespace morvale
