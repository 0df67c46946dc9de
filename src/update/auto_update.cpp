/*
 * Runs the self-update as up to two downloads on a worker thread. It first fetches the INI
 * description and then, if the description offers a newer version and names a valid file, fetches
 * the installer. phase_ is 1 while the description is handled and 2 once an installer is being
 * fetched. busy_ blocks new checks while a worker runs, and done_ blocks them once an installer
 * waits or a newer version has been announced. Steps that touch the settings or call the notice
 * handler are posted to the owner's thread, and a failed size or signature check posts StartOver
 * to reset.
 */
#include "update/auto_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include "update/http_download.h"
#include "update/update_signature.h"
#include "core/file_config.h"
#include "core/log.h"
#include "core/thread_name.h"
#include <cstdlib>

namespace morvale {
namespace {

constexpr const char* kTag = "Update";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement containing `from` is not
    // replaced again; "a||b" with "||" to "\r\n" gives "a\r\nb".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

bool IsNewerVersion(const std::string& offeredText, const std::array<int, 4>& offered, const std::string& runningText,
                    const std::array<int, 4>& running) {
    // Equal texts mean no update even if the numeric parts differ. Example: offered {2,1,0,5}
    // against running {2,0,9,9} first differs at index 1, where 1 > 0, so the offer is newer.
    if (offeredText == runningText) return false;
    for (size_t i = 0; i < 4; ++i)
        if (offered[i] != running[i]) return offered[i] > running[i];
    return false;
}

bool IsPlainFileName(const std::string& name) {
    // Rejects empty names, ".", either path separator, any "..", and embedded NULs, so the joined
    // installer path stays directly inside programDir.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

AutoUpdate::AutoUpdate(UpdateSetup setup) : setup_(std::move(setup)) {}

AutoUpdate::~AutoUpdate() {
    // Stop also wakes a pending retry pause and the transfer, so the join does not wait those out.
    stop_.Stop();
    if (worker_.joinable()) worker_.join();
}

std::string AutoUpdate::installerPath() const {
    std::lock_guard lock(mu_);
    return installerPath_;
}

void AutoUpdate::Check(const std::string& url, const ProxySettings& proxy) {
    // busy_ means a worker is running; done_ means an installer waits or a newer version was
    // already announced, and either ends further checks.
    if (busy_ || done_) return;
    // Installed by the system (a package, a bin folder, a folder the operator cannot write to): the
    // package manager or the administrator brings new versions, so a newer one is only announced.
    // Said once, not every five minutes.
    if (!notifyOnly_ && (setup_.systemInstalled || ::access(setup_.programDir.c_str(), W_OK) != 0)) {
        notifyOnly_ = true;
        LogLine(kTag, 0, "[AutoUpdate::Check]程序由系统安装或程序目录不可写，有新版本时只提示，不下载升级程序: " +
                             setup_.programDir);
    }
    phase_ = 1;
    {
        std::lock_guard lock(mu_);
        descriptionUrl_ = url;
    }
    busy_ = true;
    // The previous worker has handed over its last step already (busy was cleared).
    if (worker_.joinable()) worker_.join();
    // Written only while no worker runs, since any previous one was just joined.
    proxy_ = proxy;
    worker_ = std::thread(&AutoUpdate::Run, this, url);
}

bool AutoUpdate::Download(const std::string& url, const std::string& path) {
    HttpDownload download(url, path, proxy_);
    return download.Execute(stop_);
}

void AutoUpdate::Run(std::string url) {
    NameThisThread("mv-update");
    // A download failing all its attempts leaves busy set: no further check runs in this run.
    if (!Download(url, setup_.descriptionPath) || stop_.stopped()) return;
    DescriptionDownloaded();
}

void AutoUpdate::DescriptionDownloaded() {
    struct stat st {};
    if (::stat(setup_.descriptionPath.c_str(), &st) != 0) return;
    TFileConfig ini;
    ini.SetFileName(setup_.descriptionPath);
    const std::string s = setup_.appName + "/";
    // A description that fails to load or has no section named after the application is rejected;
    // clearing busy lets the next check try again.
    if (!ini.Load(true, false) || ini.Sections().count(setup_.appName) == 0) {
        LogLine(kTag, LogMsgType::Error,
                "[AutoUpdate::httpDownOnComplete]升级描述无效（空或不是INI）: " + setup_.descriptionPath);
        busy_ = false;
        return;
    }
    std::string version = ini.GetString(s + "version");
    if (!ini.Exists(s + "version")) version = "0.0.0.0";
    const std::array<int, 4> offered{ini.GetInt(s + "major_version"), ini.GetInt(s + "minor_version"),
                                     ini.GetInt(s + "release_version"), ini.GetInt(s + "build_version")};
    if (!IsNewerVersion(version, offered, setup_.versionText, setup_.version)) {
        busy_ = false;
        return;
    }
    if (notifyOnly_) {
        LogLine(kTag, 0, "[AutoUpdate::httpDownOnComplete]有新版本，程序由系统安装，只提示: " + version);
        const std::string notes = ReplaceAll(ini.GetString(s + "description"), "||", "\r\n");
        // version and notes are copied into the task because the worker's locals are gone by the
        // time it runs on the owner's thread.
        setup_.post([this, version, notes] {
            busy_ = false;
            done_ = true;
            if (notice_) notice_(kNoticeNewerVersionElsewhere, version, notes);
        });
        return;
    }
    const std::string fileName = ini.GetString(s + "filename");
    const std::string url = ini.GetString(s + "url_download");
    const std::string sizeText = ini.GetString(s + "filesize");
    // atoll gives 0 for text that is not a number, which the size check rejects; the upper bound
    // is 200 MiB, 209715200 bytes.
    const long long size = std::atoll(sizeText.c_str());
    std::string bad;
    // Only the first failing field is named in the log.
    if (!IsPlainFileName(fileName))
        bad = "filename=" + fileName;
    else if (size <= 0 || size > kMaxInstallerBytes)
        bad = "filesize=" + sizeText;
    else if (url.empty())
        bad = "url_download=";
    if (!bad.empty()) {
        // Nothing is fetched or run for a description that names no safe file; the next tick asks again.
        LogLine(kTag, LogMsgType::Error, "[AutoUpdate::httpDownOnComplete]升级描述无效，不下载: " + bad);
        busy_ = false;
        return;
    }
    LogLine(kTag, 0, "[AutoUpdate::httpDownOnComplete]有更新程序需要下载");
    {
        // Written under mu_ because installerPath() may be read from the owner's thread while the
        // worker runs.
        std::lock_guard lock(mu_);
        phase_ = 2;
        installerUrl_ = url;
        installerPath_ = setup_.programDir + "/" + fileName;
        offeredVersion_ = version;
        fileName_ = fileName;
        signature_ = ini.GetString(s + "signature");
        fileSize_ = size;
    }
    if (!Download(url, installerPath()) || stop_.stopped()) return;
    InstallerDownloaded();
}

void AutoUpdate::InstallerDownloaded() {
    LogLine(kTag, 0, "[AutoUpdate::httpDownOnComplete]下载升级文件exe结束");
    const std::string path = installerPath();
    struct stat st {};
    // -1 when the file cannot be stat'ed, which never equals a size that passed the positive-size
    // check.
    const long long actual = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    if (actual != fileSize_) {
        LogLine(kTag, LogMsgType::Error,
                "[AutoUpdate::httpDownOnComplete]失败，已下载filesize=" + std::to_string(actual) +
                    "字节 ,但update.php中要求应下载" + std::to_string(fileSize_) + "字节");
        // StartOver clears busy and done and resets the phase, so the next check begins again from
        // the description.
        setup_.post([this] { StartOver(); });
        return;
    }
    std::string why;
    // The file is checked against the built-in public key together with the app name, offered
    // version and file name from the description.
    if (!VerifyInstaller(setup_.publicKeyHex, setup_.appName, offeredVersion_, fileName_, path, signature_, &why)) {
        // Whoever could change the file on its way must not get it run: it goes, and the next check
        // starts over from the description.
        ::unlink(path.c_str());
        LogLine(kTag, LogMsgType::Error,
                "[AutoUpdate::httpDownOnComplete]升级文件签名无效，已删除: " + path + " (" + why + ")");
        setup_.post([this] { StartOver(); });
        return;
    }
    ::chmod(path.c_str(), 0700);
    setup_.post([this] {
        LogLine(kTag, 0, "[AutoUpdate::httpDownOnComplete]升级exe下载成功，写入ini标志重启程序后将自动更新");
        busy_ = false;
        done_ = true;
        // This flag marks the installer to run at the next start; StartOver sets it back to 0.
        setup_.config->SetInt("update/ExeDownload", 1);
        setup_.config->Save();
        // The description is read again on the owner's thread to get the notice type, version text
        // and notes for the handler.
        TFileConfig ini;
        ini.SetFileName(setup_.descriptionPath);
        ini.Load(true, false);
        const std::string s = setup_.appName + "/";
        const int type = ini.GetInt(s + "noticetype");
        const std::string notes = ReplaceAll(ini.GetString(s + "description"), "||", "\r\n");
        if (notice_) notice_(type, ini.GetString(s + "version"), notes);
    });
}

void AutoUpdate::StartOver() {
    phase_ = 1;
    setup_.config->SetInt("update/ExeDownload", 0);
    setup_.config->Save();
    busy_ = false;
    done_ = false;
}

}  // namespace morvale

#include "update/update_signature.h"
#include "core/app_config.h"

namespace morvale {

UpdateSetup ProgramUpdateSetup(TFileConfig& config) {
    UpdateSetup setup;
    setup.appName = AppName();
    setup.versionText = VersionText();
    for (int i = 0; i < 4; ++i) setup.version[static_cast<size_t>(i)] = VersionNumber(i);
    setup.programDir = ExeDir();
    // A program outside its own folder counts as system-installed, so Check only announces newer
    // versions.
    setup.systemInstalled = !ExeDirIsProgramFolder();
    setup.descriptionPath = UpdateIniPath();
    setup.publicKeyHex = BuiltInUpdateKey();
    setup.config = &config;
    return setup;
}

}  // namespace morvale
