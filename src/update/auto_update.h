#pragma once

// The workbench's self-update: asks the service for the update description, and when it offers a newer
// version downloads the installer into the program's directory, checks its size and signature, marks
// the settings (update/ExeDownload) so that the installer runs at the next start, and hands a notice to
// the owner. Downloads run on a worker thread of this object; everything that touches the settings or
// the owner's windows is handed to the owner's thread through `post`.

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/proxy_settings.h"
#include "update/http_download.h"

namespace morvale {

class TFileConfig;

// The offered version is newer when its text differs from the running one and the first of the four
// parts (major, minor, release, build) that differs is greater in the offer.
bool IsNewerVersion(const std::string& offeredText, const std::array<int, 4>& offered, const std::string& runningText,
                    const std::array<int, 4>& running);

// A file name the description may give the installer: a plain name inside the program's directory.
bool IsPlainFileName(const std::string& name);

// The notice of a newer version that the updater does not fetch: the system's package manager
// installed the program and installs the new version too.
inline constexpr int kNoticeNewerVersionElsewhere = 3;

// The largest installer the updater accepts.
inline constexpr long long kMaxInstallerBytes = 200ll * 1024 * 1024;

struct UpdateSetup {
    std::string appName;             // the description's section
    std::string versionText;         // the running program's version
    std::array<int, 4> version{};    // and its parts
    std::string programDir;          // where the installer goes
    // The program is not in a folder of its own (a system package, a prefix's bin folder): a newer
    // version is only announced. An unwritable programDir is taken the same way.
    bool systemInstalled = false;
    std::string descriptionPath;     // where the description goes
    std::string publicKeyHex;        // the key that signs installers
    TFileConfig* config = nullptr;   // used on the owner's thread only
    // Runs a step on the owner's thread (the user-interface thread).
    std::function<void(std::function<void()>)> post;
};

class AutoUpdate {
  public:
    // notice type (1 balloon, 2 ask to restart, kNoticeNewerVersionElsewhere), version, release notes
    // (GBK, "\r\n" line breaks)
    using NoticeHandler = std::function<void(int, const std::string&, const std::string&)>;

    explicit AutoUpdate(UpdateSetup setup);
    // Stops a running download and waits for the worker.
    ~AutoUpdate();
    AutoUpdate(const AutoUpdate&) = delete;
    AutoUpdate& operator=(const AutoUpdate&) = delete;

    // Starts a check of the description at url, unless one is running or an installer waits. The
    // description and the installer it names are fetched through `proxy` (direct when it is off).
    void Check(const std::string& url, const ProxySettings& proxy);
    void SetNoticeHandler(NoticeHandler handler) { notice_ = std::move(handler); }

    int phase() const { return phase_; }
    bool busy() const { return busy_; }
    bool done() const { return done_; }
    // A system installation, or a program directory that cannot take an installer: a newer version is
    // announced with kNoticeNewerVersionElsewhere and nothing is downloaded.
    bool notifyOnly() const { return notifyOnly_; }
    std::string installerPath() const;

  private:
    void Run(std::string url);
    void DescriptionDownloaded();
    void InstallerDownloaded();
    void StartOver();
    bool Download(const std::string& url, const std::string& path);

    UpdateSetup setup_;
    NoticeHandler notice_;
    std::thread worker_;
    DownloadStop stop_;
    std::atomic<int> phase_{1};
    std::atomic<bool> busy_{false};
    std::atomic<bool> done_{false};
    bool notifyOnly_ = false;
    mutable std::mutex mu_;
    std::string descriptionUrl_;
    ProxySettings proxy_;  // written before a worker starts, read by that worker only
    std::string installerUrl_;
    std::string installerPath_;
    std::string offeredVersion_;
    std::string fileName_;
    std::string signature_;
    long long fileSize_ = 0;
};

}  // namespace morvale

namespace morvale {
// The running program's setup: its name, version and directory, UpdateIniPath and the built-in key;
// `post` is left for the owner to set.
UpdateSetup ProgramUpdateSetup(TFileConfig& config);
}  // namespace morvale
