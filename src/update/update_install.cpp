/*
 * Decides, at start-up or on request, whether a downloaded installer named in the update
 * description should run, checks its signature again, and starts it detached. ReadDescription
 * turns the description file into a Pending record. Wanted compares its version with the running
 * one and reads the update/ExeDownload flag. StillSigned re-verifies the file and discards it on
 * failure, and Discard deletes the installer and clears and saves the flag. Both entry points read
 * the description afresh on each call and take the launcher as a parameter, so it can be replaced.
 */
#include "update/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "update/update_signature.h"
#include "core/file_config.h"
#include "core/log.h"

namespace morvale {
namespace {

struct Pending {
    bool exists = false;
    std::string version = "0.0.0.0";
    std::string fileName;
    std::string signature;
};

Pending ReadDescription(const UpdateSetup& setup) {
    Pending p;
    struct stat st {};
    // No description file: exists stays false and every other field keeps its default.
    if (::stat(setup.descriptionPath.c_str(), &st) != 0) return p;
    p.exists = true;
    TFileConfig ini;
    ini.SetFileName(setup.descriptionPath);
    ini.Load(true, false);
    // Keys are read from the section named after the program, e.g. appName "app" reads
    // "app/version".
    const std::string s = setup.appName + "/";
    if (ini.Exists(s + "version")) p.version = ini.GetString(s + "version");
    p.fileName = ini.GetString(s + "filename");
    p.signature = ini.GetString(s + "signature");
    return p;
}

std::string InstallerPath(const UpdateSetup& setup, const Pending& p) { return setup.programDir + "/" + p.fileName; }

bool Wanted(const UpdateSetup& setup, const Pending& p) {
    return p.version != setup.versionText && p.version != "0.0.0.0" &&
           setup.config->GetInt("update/ExeDownload") != 0;
}

// Nothing to run: the installer goes (only ever a plain name in the program's directory) and the flag
// is cleared.
void Discard(const UpdateSetup& setup, const Pending& p) {
    if (IsPlainFileName(p.fileName)) ::unlink(InstallerPath(setup, p).c_str());
    setup.config->SetInt("update/ExeDownload", 0);
    setup.config->Save();
}

// The file waited on disk since it was checked: it runs only when it is still what was signed.
bool StillSigned(const UpdateSetup& setup, const Pending& p) {
    // Preset so the log names the file even when the plain-name check fails before VerifyInstaller
    // could write a reason.
    std::string why = "filename=" + p.fileName;
    if (IsPlainFileName(p.fileName) && VerifyInstaller(setup.publicKeyHex, setup.appName, p.version, p.fileName,
                                                       InstallerPath(setup, p), p.signature, &why))
        return true;
    LogLine("Form", LogMsgType::Error, "升级包签名无效，不运行并删除: " + InstallerPath(setup, p) + " (" + why + ")");
    Discard(setup, p);
    return false;
}

}  // namespace

bool LaunchInstallerDetached(const std::string& program, const std::string& workDir) {
    // Started as a grandchild in a session of its own, so it outlives this program and leaves no
    // zombie behind; a pipe closed by a successful exec tells whether it started.
    int status[2];
    // O_CLOEXEC closes the write end in the installer when exec succeeds, so the parent reads end
    // of file; without it the read would wait as long as the installer runs.
    if (::pipe2(status, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(status[0]);
        ::close(status[1]);
        return false;
    }
    if (child == 0) {
        ::close(status[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        // The middle child exits at once, so the parent's waitpid returns promptly and the
        // grandchild is left to be reaped by init.
        if (grandchild > 0) ::_exit(0);
        if (grandchild == 0 && ::chdir(workDir.c_str()) == 0) {
            const char* argv[] = {program.c_str(), "/SILENT=yes", nullptr};
            ::execv(program.c_str(), const_cast<char* const*>(argv));
        }
        // Reached when the second fork, chdir or execv fails: errno goes down the pipe, so the
        // parent reads a non-zero count and returns false.
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(status[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(status[1]);
    int waited = 0;
    // Reaps the middle child, retrying when a signal interrupts the wait.
    while (::waitpid(child, &waited, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    // Zero bytes means end of file, i.e. exec closed the pipe; a written errno or a read error
    // gives false.
    return n == 0;
}

bool InstallPendingUpdate(const UpdateSetup& setup, const InstallerLauncher& launch) {
    const Pending p = ReadDescription(setup);
    const std::string path = InstallerPath(setup, p);
    if (p.exists && Wanted(setup, p)) {
        LogLine("Form", 0, "发现升级包" + p.version + path);
        if (!StillSigned(setup, p)) return false;
        // A launch that fails leaves the installer and the flag in place for the next start.
        const bool launched = launch(path, setup.programDir);
        LogLine("Form", 0, (launched ? "ShellExecute成功 " : "ShellExecute失败 ") + path);
        return launched;
    }
    // Also reached when no description exists at all: the flag is cleared and saved all the same.
    LogLine("Form", 0, "启动程序版本 " + p.version);
    Discard(setup, p);
    return false;
}

RestartOutcome RunUpdateNow(const UpdateSetup& setup, const InstallerLauncher& launch) {
    const Pending p = ReadDescription(setup);
    // Unlike the start-up step, a missing description leaves the flag untouched.
    if (!p.exists) return RestartOutcome::NothingPending;
    if (!Wanted(setup, p)) {
        Discard(setup, p);
        return RestartOutcome::NothingPending;
    }
    LogLine("Form", 0, "需要立即升级，开始调用ShellExecute");
    // StillSigned has already deleted the installer and cleared the flag on this path.
    if (!StillSigned(setup, p)) return RestartOutcome::LaunchFailed;
    if (launch(InstallerPath(setup, p), setup.programDir)) {
        LogLine("Form", 0, "ShellExecute调用ok");
        return RestartOutcome::Launched;
    }
    LogLine("Form", 0, "ShellExecute调用失败");
    return RestartOutcome::LaunchFailed;
}

}  // namespace morvale
