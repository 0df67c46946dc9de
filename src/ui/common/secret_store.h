#pragma once

// SecretStore keeps the settings' passwords (the remembered sign-in password and the proxy password)
// in the desktop's secret store (Secret Service, KWallet, the Windows Credential Store) instead of
// the settings file, whose keys it keeps empty. Without a usable secret service it falls back to the
// settings file for the rest of the run and says so once. Every call returns at once; answers arrive
// later on the owner (UI) thread.

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace morvale {
class TFileConfig;
}

namespace QKeychain {
class Job;
}

namespace morvale::ui {

class SecretStore : public QObject {
    Q_OBJECT
  public:
    // Where one password lives: its account in the secret store (under the service "morvale") and
    // its key in the settings file.
    struct Entry {
        std::string account;
        std::string settingsKey;
    };
    // An operator's sign-in password: "<site>/<operator>/login", names lower-cased as they sign in.
    static Entry SignInEntry(const std::string& site, const std::string& user);
    // The password of the proxy the settings name. The proxy settings are one set for the whole
    // program, needed before anyone signs in, so the password belongs to the proxy account:
    // "proxy/<user>@<server>:<port>".
    Entry ProxyEntry() const;

    // The notice given once when the secret service cannot be used.
    static QString MissingNotice();

    explicit SecretStore(TFileConfig& settings, QObject* parent = nullptr);
    ~SecretStore() override;

    // The settings file whose password keys this store keeps.
    TFileConfig& settings() const { return settings_; }

    // The password (GBK; empty when none is kept), handed to reply on this thread once the store has
    // answered, never from inside the call; not at all when context is gone by then. A password
    // still in the settings file (no secret service, or not moved yet) is the answer when the store
    // has none.
    using Reply = std::function<void(const std::string& password)>;
    void Read(const Entry& entry, QObject* context, Reply reply);
    void ReadProxyPassword(QObject* context, Reply reply) { Read(ProxyEntry(), context, std::move(reply)); }

    // Keeps the password in the store; the settings key is emptied (and the file saved) only once the
    // store has confirmed it, so a failed or unanswered write leaves it in the file. Without a secret
    // service the password goes to the settings file. An empty password removes the entry.
    void Write(const Entry& entry, const std::string& password);
    void WriteProxyPassword(const std::string& password) { Write(ProxyEntry(), password); }
    void Remove(const Entry& entry);

    // Moves the passwords still found in the settings file into the store (each settings key is
    // emptied once its write is confirmed, so this happens once).
    void MoveSettingsPasswords();

    // Runs the event loop until every write was answered, at most limit; a write still unanswered
    // then has its password put into the settings file. For the end of the program.
    void Flush(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // The secret service failed in this run: everything uses the settings file now.
    bool serviceMissing() const { return serviceMissing_; }

  signals:
    // Emitted once, when the secret service is first found unusable.
    void ServiceMissing(const QString& notice);
    void WritesAnswered();

  private:
    struct PendingWrite {
        std::string settingsKey;
        std::string password;
    };
    void MarkMissing(const QString& why);
    void KeepInSettings(const std::string& key, const std::string& password);

    TFileConfig& settings_;
    bool serviceMissing_ = false;
    std::map<QKeychain::Job*, PendingWrite> pendingWrites_;
};

}  // namespace morvale::ui
