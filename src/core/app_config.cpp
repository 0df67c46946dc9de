/*
 * Works out where the program's files live, and keeps its single settings store and autostart
 * entry. Every path goes through FileDir, which prefers MORVALE_HOME, then the executable's folder
 * when it is the program's own, then an XDG base directory with "/morvale" appended, creating the
 * directories it picks. FilePath names the file after the executable with a new extension. Config
 * opens the settings once through OpenSettings.
 */
#include "core/app_config.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/file_config.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/text_utils.h"

namespace morvale {

namespace {

std::string EnvDir(const char* name) {
    const char* v = std::getenv(name);
    // An unset or empty variable gives "", which callers take as absent. Trailing slashes go, but
    // a lone "/" stays, so "/home/u//" becomes "/home/u".
    if (v == nullptr || v[0] == '\0') return {};
    std::string dir = v;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// An XDG base directory: the variable when it holds an absolute path, else $HOME + fallback.
std::string XdgDir(const char* var, const char* homeRelative) {
    std::string dir = EnvDir(var);
    // A relative value is ignored; with no HOME either, the result is empty and FileDir falls back
    // to the executable's folder.
    if (!dir.empty() && dir.front() == '/') return dir;
    const std::string home = EnvDir("HOME");
    return home.empty() ? std::string() : home + "/" + homeRelative;
}

void MakeDirs(const std::string& dir) {
    // Creates each prefix ending at a slash, then the whole path: for "/a/b" it tries "/a", then
    // "/a/b". A part that already exists is passed over; any other failure stops the walk.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        }
    }
}

std::string ExeFileName() {
    const std::string exe = ExePath();
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

// The directory for a file kind: MORVALE_HOME, the program's own folder, or the XDG one.
std::string FileDir(const char* xdgVar, const char* xdgHomeRelative) {
    std::string dir = EnvDir("MORVALE_HOME");
    if (dir.empty()) {
        const std::string exeDir = ExeDir();
        if (ExeDirIsProgramFolder()) return exeDir;
        dir = XdgDir(xdgVar, xdgHomeRelative);
        // With neither a usable XDG variable nor HOME, the executable's folder is the last resort,
        // and it is not created.
        if (dir.empty()) return exeDir;
        dir += "/morvale";
    }
    MakeDirs(dir);
    return dir;
}

std::string FilePath(const char* xdgVar, const char* xdgHomeRelative, const std::string& ext) {
    // An executable "morvale" with ".ini" gives "<dir>/morvale.ini"; one named "morvale.bin" gives
    // the same name.
    return FileDir(xdgVar, xdgHomeRelative) + "/" + ChangeFileExt(ExeFileName(), ext);
}

}  // namespace

std::string AppName() { return "morvale"; }

// Spelled as GBK bytes so that the title is the same whatever the compiler's execution charset.
std::string AppTitle() { return "MorVale\xD4\xDA\xCF\xDF\xBF\xCD\xB7\xFE"; }

std::string HomePageUrl() { return "http://www.morvale.example/"; }

std::string ExePath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ExeDir() {
    const std::string exe = ExePath();
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    // An executable directly in "/" keeps "/" as its directory rather than an empty string.
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

bool ExeDirIsProgramFolder() {
    const std::string dir = ExeDir();
    if (dir.empty() || ::access(dir.c_str(), W_OK) != 0) return false;
    // The last path component decides: "/usr/bin" and "/home/u/.local/bin" are not program
    // folders, while a writable "/opt/morvale" is.
    return dir.substr(dir.rfind('/') + 1) != "bin";
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/a.b/c" with ".ini" gives "/a.b/c.ini",
    // while "/a/c.x" gives "/a/c.ini".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
    return path.substr(0, dot) + extension;
}

std::string ConfigPath() { return FilePath("XDG_CONFIG_HOME", ".config", ".ini"); }
std::string LogFilePath() { return FilePath("XDG_STATE_HOME", ".local/state", ".cdd"); }
std::string UpdateIniPath() { return FilePath("XDG_STATE_HOME", ".local/state", ".up.ini"); }
std::string DataDirPath() { return FileDir("XDG_DATA_HOME", ".local/share"); }

std::string RunKeyPath() { return "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\"; }

std::string VersionText() { return FileVersionText(ExePath()); }

int VersionNumber(int i) {
    const std::vector<std::string> parts = Split(VersionText(), ".");
    if (i < 0 || static_cast<size_t>(i) >= parts.size()) return 0;
    return std::atoi(parts[static_cast<size_t>(i)].c_str());
}

TFileConfig& Config() {
    // Built once, on the first call, and never deleted.
    static TFileConfig* store = [] {
        auto* s = new TFileConfig;
        OpenSettings(*s, ConfigPath());
        return s;
    }();
    return *store;
}

void OpenSettings(TFileConfig& store, const std::string& path) {
    store.SetDefaultResource(kDefaultSettingsResource);
    store.SetFileName(path);
    if (store.Load(true, true)) return;
    // Only a settings file that does not exist yet is written from the defaults: one that exists but
    // cannot be read would be replaced by the save and its settings lost.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) store.Save();
}

std::uint64_t MaxUploadBytes(const TFileConfig& config) {
    const int mb = config.GetInt("net/MaxUploadMB");
    // The product is taken in 64 bits, so a setting of 5000 gives 5242880000 bytes without
    // overflow; 0 or -3 gives 50 × 1048576 = 52428800 bytes.
    return static_cast<std::uint64_t>(mb > 0 ? mb : kDefaultMaxUploadMB) * kBytesPerMB;
}

bool RunsFromBuildFolder(const std::string& exePath) {
    std::string dir = exePath;
    // Walks up one directory at a time and stops before the root: "/h/u/build/bin/morvale" checks
    // /h/u/build/bin, /h/u/build, /h/u and then /h.
    for (auto slash = dir.rfind('/'); slash != std::string::npos && slash > 0; slash = dir.rfind('/')) {
        dir.erase(slash);
        struct stat st {};
        if (::stat((dir + "/CMakeCache.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

void ApplyAutoStart() {
    const std::string exe = ExePath();
    if (RunsFromBuildFolder(exe)) {
        LogLine("Form", 0, "[AutoStart]run from its build folder: no autostart entry");
        return;
    }
    ApplyAutoStart(Config(), exe);
}

void ApplyAutoStart(const TFileConfig& config, const std::string& exePath) {
    const std::string key = RunKeyPath() + AppTitle();
    const std::string wanted = exePath + " /hide";
    const std::optional<std::string> current = RegReadValue(key);
    if (config.GetInt("general/AutoStart") != 0) {
        if (current != wanted) RegWriteValue(key, std::string_view(wanted));
    } else if (current) {
        RegWriteValue(key, std::nullopt);
    }
}

}  // namespace morvale
