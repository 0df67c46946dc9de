/*
 * Finds an installer that was downloaded earlier and runs it detached, but only when the
 * description file names a different, non-placeholder version, the update/ExeDownload setting is
 * still non-zero, and the file's signature still verifies. Both entry points start from the same
 * Pending record read by ReadDescription: InstallPendingUpdate at start-up and RunUpdateNow on
 * demand. An unwanted installer, or one whose check fails, goes through Discard, which deletes the
 * file and clears the flag. How the installer is started is passed in as a launcher;
 * LaunchInstallerDetached is the one that uses QProcess.
 */
#include "app/update_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "app/update_signature.h"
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
    if (::stat(setup.descriptionPath.c_str(), &st) != 0) return p;
    p.exists = true;
    TFileConfig ini;
    ini.SetFileName(setup.descriptionPath);
    ini.Load(true, false);
    // The keys sit in a section named after the application, such as "<appName>/version" and
    // "<appName>/filename".
    const std::string s = setup.appName + "/";
    if (ini.Exists(s + "version")) p.version = ini.GetString(s + "version");
    p.fileName = ini.GetString(s + "filename");
    p.signature = ini.GetString(s + "signature");
    return p;
}

std::string InstallerPath(const UpdateSetup& setup, const Pending& p) { return setup.programDir + "/" + p.fileName; }

// The installer is wanted only if three things hold: its version differs from the running one's
// text, it is not the placeholder, and the download flag is still set.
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
    // why starts with the file name and is passed to VerifyInstaller; it is logged with the
    // failure.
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
    return QProcess::startDetached(QString::fromLocal8Bit(program.c_str()), QStringList{QStringLiteral(u"/SILENT=yes")},
                                   QString::fromLocal8Bit(workDir.c_str()));
}

bool InstallPendingUpdate(const UpdateSetup& setup, const InstallerLauncher& launch) {
    const Pending p = ReadDescription(setup);
    const std::string path = InstallerPath(setup, p);
    // A missing file, the same version or a cleared flag all end in the log line and Discard
    // below. Discard also clears and saves the flag when no description file exists.
    if (p.exists && Wanted(setup, p)) {
        LogLine("Form", 0, "发现升级包" + p.version + path);
        if (!StillSigned(setup, p)) return false;
        // The file and the flag are kept whether the launch succeeds or fails; only a failed
        // signature check discards them.
        const bool launched = launch(path, setup.programDir);
        LogLine("Form", 0, (launched ? "ShellExecute成功 " : "ShellExecute失败 ") + path);
        return launched;
    }
    LogLine("Form", 0, "启动程序版本 " + p.version);
    Discard(setup, p);
    return false;
}

RestartOutcome RunUpdateNow(const UpdateSetup& setup, const InstallerLauncher& launch) {
    const Pending p = ReadDescription(setup);
    // Absent description and unwanted installer both report NothingPending; only the unwanted one
    // is discarded.
    if (!p.exists) return RestartOutcome::NothingPending;
    if (!Wanted(setup, p)) {
        Discard(setup, p);
        return RestartOutcome::NothingPending;
    }
    LogLine("Form", 0, "需要立即升级，开始调用ShellExecute");
    // A bad signature is reported as LaunchFailed, after StillSigned has already deleted the file
    // and cleared the flag.
    if (!StillSigned(setup, p)) return RestartOutcome::LaunchFailed;
    if (launch(InstallerPath(setup, p), setup.programDir)) {
        LogLine("Form", 0, "ShellExecute调用ok");
        return RestartOutcome::Launched;
    }
    // Unlike a bad signature, a failed launch leaves the installer and the flag in place, so a
    // later call tries again.
    LogLine("Form", 0, "ShellExecute调用失败");
    return RestartOutcome::LaunchFailed;
}

}  // namespace morvale
