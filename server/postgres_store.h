#pragma once

// The service's store on PostgreSQL: the tables of the SQLite store in a database named by a URL
// (postgresql://USER@HOST/DB, or with ?host=/socket/folder), uploaded files' bytes included, so that
// any number of service nodes can share one store. Every write is its own transaction (or one
// statement), committed before the call returns. One connection serves every thread, one call at a
// time; a connection lost (the database restarted) is opened again at the next call.
//
// Texts the protocol carries are kept as their exact bytes (bytea); identifiers as text. The layout
// is versioned in the table morvale_schema, upgraded step by step in one transaction, under an
// advisory lock so that nodes starting together upgrade once. Failures throw StoreError, whose
// messages name the database without its password.
//
// Several nodes serving one database share their live state through it (service::StateLog): a node's
// turn is a transaction under one advisory lock, on a connection of its own, and every store call the
// turn's thread makes meanwhile is part of it; the records changed are kept in node_state, and a
// NOTIFY on "morvale_turns" after each turn that changed something wakes the other nodes (naming what
// changed), which LISTEN on a third connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/server_store.h"

namespace morvale::server {

class PgConnection;

class PostgresStore : public ServerStore, public service::StateLog {
  public:
    // Connects and brings the layout up to kStoreSchemaVersion (making it when `create`). Throws
    // StoreError: no connection, no store there (without `create`), a store of a newer program.
    explicit PostgresStore(const std::string& url, bool create = false, FileCaps caps = {});
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    std::string Describe() const override;
    int schemaVersion() override;
    // Whether this opening made the store (its layout was not there yet).
    bool created() const { return created_; }

    service::StoreSnapshot Load() override;
    // The sites and operators as the admin commands change them are counted in the settings row
    // kSitesChangedKey; the mark is that count plus one (0: never read).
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

    // Claims the store for this process's service, for as long as it lives: alone, or as one node of
    // several (asNode). Throws StoreError when another process serves it the other way, or alone.
    void ClaimServing(bool asNode);

    std::vector<Record> BeginTurn(std::int64_t change) override;
    std::int64_t EndTurn(const std::vector<Record>& records, const std::vector<std::string>& wakes) override;
    std::vector<Record> ChangedSince(std::int64_t change) override;
    bool WaitForOthers(std::chrono::milliseconds timeout, std::vector<std::string>& wakes) override;

  private:
    void AbortTurn() noexcept;
    PgConnection& TurnConn();  // the turns' connection, opened (again) between turns
    // Runs call(turns' connection) between turns, again once on a new connection when the old one
    // turns out to have been cut.
    template <typename Call>
    auto BetweenTurns(Call call);
    PgConnection& Conn();  // the connection, opened again when it was lost (mu_ held)
    void Migrate(bool create);
    void CountSitesChanged(PgConnection& c);

    std::string url_;
    FileCaps caps_;
    bool created_ = false;
    std::mutex mu_;
    std::unique_ptr<PgConnection> conn_;
    // The turns' connection, used by the thread holding the state's lock alone.
    std::unique_ptr<PgConnection> turn_;
    bool stateTablesMade_ = false;
    std::atomic<std::thread::id> turnThread_{};  // during a turn: the thread that holds it
    std::atomic<int> turnPid_{0};               // whose notifications the listener ignores
    std::uint64_t turnCommands_ = 0;            // the store's writes before the turn
    int turnsSincePrune_ = 0;
    std::unique_ptr<PgConnection> listen_;      // the follower thread's
    std::unique_ptr<PgConnection> claim_;       // holds ClaimServing's lock
};

}  // namespace morvale::server
