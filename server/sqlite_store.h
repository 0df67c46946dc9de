#pragma once

// The service's store on SQLite: one database file (DATA/morvale.db) and the uploaded files beside it
// (DATA/files/SITE/ID). Every write is its own transaction, committed to the write-ahead log before
// the call returns: with synchronous=NORMAL a committed row survives the process being killed (only
// a power loss may take the last commits). One connection serves every thread, one call at a time;
// a backup reads through a connection of its own, so the service keeps writing while it runs.
//
// Texts the protocol carries (names, pages, lines, frames) are kept as their exact bytes (GBK);
// identifiers are ASCII. Failures of the database (disk full, corrupt file) throw StoreError.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/server_store.h"

struct sqlite3;

namespace morvale::server {

class SqliteStore : public ServerStore {
  public:
    // Opens DATA/morvale.db (creating it, mode 0600 in a folder of mode 0700, when `create`) and
    // brings it up to kStoreSchemaVersion. Throws StoreError: no store there (without `create`), a
    // store made by a newer program, a file that is no database.
    explicit SqliteStore(std::string dataDir, bool create = false, FileCaps caps = {});
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    static std::string DatabasePath(const std::string& dataDir) { return dataDir + "/morvale.db"; }
    const std::string& path() const { return path_; }
    int schemaVersion() override;
    std::string Describe() const override { return dataDir_; }

    service::StoreSnapshot Load() override;
    // Other connections' commits are what SQLite's data_version counts: the admin commands'.
    std::optional<service::SitesAndOperators> SitesIfChanged(std::int64_t& mark) override;

    void PutSite(const service::SiteRow& row) override;
    void PutSiteFaq(const std::string& site, const std::string& faqXml) override;
    void PutOperator(const service::OperatorRow& row) override;
    std::optional<service::OperatorRow> FindOperator(const std::string& site,
                                                     const std::string& login) override;

    void PutSession(const service::SessionRow& row) override;
    void DropSession(const std::string& sid) override;
    void AddEvent(const service::EventRow& row) override;
    void ConfirmEvents(const std::string& sid, std::int64_t upTo) override;

    // A visitor's pages and a chat's lines need their visitor and chat stored first.
    void PutVisitor(const service::VisitorRow& row) override;
    void AddPage(const service::PageRow& row) override;
    void PutChat(const service::ChatRow& row) override;
    void AddLine(const service::LineRow& row) override;
    void AddInboxEntry(const service::InboxRow& row) override;
    std::vector<service::InboxRow> InboxSince(const std::string& vid, std::int64_t n) override;

    void PutFile(const service::FileRow& row) override;
    std::optional<service::FileRow> FindFile(const std::string& id) override;
    service::StoreOutcome AddFile(service::FileRow& row, std::string_view bytes) override;
    std::optional<std::string> FileBytes(const service::FileRow& row) override;
    std::int64_t AddLeftMessage(const service::LeftMessageRow& row) override;
    std::vector<service::LeftMessageRow> LeftMessages(const std::string& site) override;
    bool MarkLeftMessageRead(const std::string& site, std::int64_t id) override;
    void PutBlock(const service::BlockRow& row) override;
    void PutGuestName(const service::GuestNameRow& row) override;
    std::optional<std::string> FindGuestName(const std::string& site, const std::string& guestId) override;

    std::vector<service::ChatRow> SiteChats(const std::string& site, int limit) override;
    std::vector<service::ChatRow> GuestChats(const std::string& site, const std::string& guestId) override;
    std::vector<service::LineRow> ChatLines(const std::string& rid) override;

    void PutCounters(std::int64_t lastVisitor, std::int64_t lastChat, std::int64_t lastCall,
                     std::int64_t lastGuest, std::int64_t lastFile) override;

    std::optional<service::SiteRow> FindSite(const std::string& site) override;
    std::optional<std::string> AddSite(const service::SiteRow& site, service::OperatorRow admin) override;
    std::vector<service::OperatorRow> Operators(const std::string& site) override;
    std::int64_t LastOperatorNumber() override;
    std::string Setting(const std::string& key) override;
    void PutSetting(const std::string& key, const std::string& value) override;

    // A consistent copy of the database as it is at the start of the call, written to `file` (which
    // must not exist yet) through a temporary beside it, mode 0600. Writers go on meanwhile.
    void Backup(const std::string& file) { BackupDatabase(path_, file); }
    // The same for the database at `database`, without opening it as a store (so without upgrading
    // it): what `morvale-server backup` does beside a running service.
    static void BackupDatabase(const std::string& database, const std::string& file);

  private:
    class Statement;
    class Rows;
    Statement& Cached(const char* sql);
    void Exec(const char* sql);
    void Migrate();
    void WriteOperator(const service::OperatorRow& row);  // mu_ held
    [[noreturn]] void Fail(const std::string& what);
    std::string FilesDir() const { return dataDir_ + "/files"; }

    std::string dataDir_, path_;
    FileCaps caps_;
    std::mutex mu_;  // one call at a time on the connection and its statements
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, std::unique_ptr<Statement>> cache_;
};

}  // namespace morvale::server
