/*
 * Stores and reads passwords through QtKeychain jobs, with the settings file as fallback. Read,
 * Write and Remove each start one job and answer in its finished handler; while serviceMissing_ is
 * set they skip the keychain and use the settings file directly. Each write stays in
 * pendingWrites_ until its job finishes, so its settings key is emptied only after the keychain
 * confirms it, and Flush can wait for the writes or put their passwords back into the file.
 * MarkMissing switches the store to the settings file for the rest of the run on the first
 * unexpected job error.
 */
#include "ui/common/secret_store.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "core/file_config.h"
#include "core/log.h"
#include "session/model.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

// Every job uses this one service name; entries differ only by their account.
constexpr const char* kService = "morvale";
constexpr const char* kSignInKey = "general/AutoLoginPass";
constexpr const char* kProxyKey = "net/ProxyPass";

void Log(const std::string& text) { LogLine("SecretStore", 0, text); }

}  // namespace

SecretStore::Entry SecretStore::SignInEntry(const std::string& site, const std::string& user) {
    return {LowerSignInName(site) + "/" + LowerSignInName(user) + "/login", kSignInKey};
}

SecretStore::Entry SecretStore::ProxyEntry() const {
    return {"proxy/" + settings_.GetString("net/ProxyUser") + "@" + settings_.GetString("net/ProxyServer") + ":" +
                settings_.GetString("net/ProxyPort"),
            kProxyKey};
}

QString SecretStore::MissingNotice() {
    return QStringLiteral(u"系统密钥服务不可用，密码保存在设置文件中");
}

SecretStore::SecretStore(TFileConfig& settings, QObject* parent) : QObject(parent), settings_(settings) {}

SecretStore::~SecretStore() = default;

// Only the first failure logs and emits; later failures return here, so the notice appears once
// per run.
void SecretStore::MarkMissing(const QString& why) {
    if (serviceMissing_) return;
    serviceMissing_ = true;
    Log(ToGbk(MissingNotice()) + ": " + ToGbk(why));
    emit ServiceMissing(MissingNotice());
}

// Comparing first avoids saving the file when nothing changes, as when MoveSettingsPasswords
// writes back a password already in the file after the service was marked missing.
void SecretStore::KeepInSettings(const std::string& key, const std::string& password) {
    if (settings_.GetString(key) == password) return;
    settings_.SetString(key, password);
    settings_.Save();
}

void SecretStore::Read(const Entry& entry, QObject* context, Reply reply) {
    QPointer<QObject> guard(context);
    if (serviceMissing_) {
        // The password is read from the file now, at call time, but handed over on a later
        // event-loop turn so reply never runs inside Read; tying the timer to context drops the
        // call if context is deleted first.
        QTimer::singleShot(0, context, [reply, password = settings_.GetString(entry.settingsKey)] { reply(password); });
        return;
    }
    // Jobs delete themselves once finished; QtKeychain runs them one at a time, in the order they
    // were started, so a read started after a write sees what was written.
    auto* job = new QKeychain::ReadPasswordJob(QLatin1String(kService));
    job->setKey(ToQ(entry.account));
    connect(job, &QKeychain::Job::finished, this, [this, job, entry, guard, reply] {
        std::string password;
        if (job->error() == QKeychain::NoError) {
            password = ToGbk(job->textData());
        } else {
            // A missing entry is not a failure: it falls back to the settings file without
            // switching the store over, which is how a password not yet moved is still returned.
            if (job->error() != QKeychain::EntryNotFound) MarkMissing(job->errorString());
            password = settings_.GetString(entry.settingsKey);
        }
        if (guard) reply(password);
    });
    job->start();
}

void SecretStore::Write(const Entry& entry, const std::string& password) {
    if (password.empty()) {
        Remove(entry);
        return;
    }
    if (serviceMissing_) {
        KeepInSettings(entry.settingsKey, password);
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(QLatin1String(kService));
    job->setKey(ToQ(entry.account));
    job->setTextData(ToQ(password));
    // Keeping the password here lets the finished handler, or Flush, put it back into the settings
    // file if the keychain does not confirm it.
    pendingWrites_[job] = {entry.settingsKey, password};
    connect(job, &QKeychain::Job::finished, this, [this, job, account = entry.account] {
        const auto pending = pendingWrites_.find(job);
        // Given up on by Flush, which put the password into the settings file.
        if (pending == pendingWrites_.end()) return;
        const PendingWrite write = pending->second;
        pendingWrites_.erase(pending);
        if (job->error() == QKeychain::NoError) {
            if (!settings_.GetString(write.settingsKey).empty()) Log("moved into the secret store: " + account);
            KeepInSettings(write.settingsKey, std::string());
        } else {
            MarkMissing(job->errorString());
            KeepInSettings(write.settingsKey, write.password);
        }
        // Flush's event loop quits on this signal once the last outstanding write has answered.
        if (pendingWrites_.empty()) emit WritesAnswered();
    });
    job->start();
}

void SecretStore::Remove(const Entry& entry) {
    // The operator emptied the field: the password is forgotten wherever it was.
    KeepInSettings(entry.settingsKey, std::string());
    if (serviceMissing_) return;
    auto* job = new QKeychain::DeletePasswordJob(QLatin1String(kService));
    job->setKey(ToQ(entry.account));
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            MarkMissing(job->errorString());
    });
    job->start();
}

void SecretStore::MoveSettingsPasswords() {
    const std::string signIn = settings_.GetString(kSignInKey);
    // The account is built from the remembered site and user kept in the same settings file.
    if (!signIn.empty())
        Write(SignInEntry(settings_.GetString("general/AutoLoginSite"), settings_.GetString("general/AutoLoginUser")),
              signIn);
    const std::string proxy = settings_.GetString(kProxyKey);
    if (!proxy.empty()) Write(ProxyEntry(), proxy);
}

void SecretStore::Flush(std::chrono::milliseconds limit) {
    if (pendingWrites_.empty()) return;
    QEventLoop loop;
    connect(this, &SecretStore::WritesAnswered, &loop, &QEventLoop::quit);
    // The timer bounds the wait: with the 5 s default and a keychain that never answers, exec
    // returns after 5 s and the loop below handles every write still pending.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    for (const auto& [job, write] : pendingWrites_) {
        Log("the secret store did not answer: the password stays in the settings file");
        KeepInSettings(write.settingsKey, write.password);
    }
    // Clearing the map makes any later finished handler return early at its lookup, so it cannot
    // change the settings key again.
    pendingWrites_.clear();
}

}  // namespace morvale::ui
