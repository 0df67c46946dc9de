#pragma once

// The store of the stand-in service: keeps what a real store keeps, in memory, for the life of the
// process (so the history pages and sent files work as with a real store); every start is a fresh one.
// A subclass may watch the writes (Wrote).

#include <map>
#include <mutex>

#include "service/store.h"

namespace morvale::service {

class MemoryStore : public Store {
  public:
    // What a new start would find here.
    StoreSnapshot Load() override;
    // Here every write of a site or an operator counts as a change.
    std::optional<SitesAndOperators> SitesIfChanged(std::int64_t& mark) override;

    void PutSite(const SiteRow& row) override;
    void PutSiteFaq(const std::string& site, const std::string& faqXml) override;
    void PutOperator(const OperatorRow& row) override;
    std::optional<OperatorRow> FindOperator(const std::string& site, const std::string& login) override;
    void PutSession(const SessionRow& row) override;
    void DropSession(const std::string& sid) override;
    void AddEvent(const EventRow& row) override;
    void ConfirmEvents(const std::string& sid, std::int64_t upTo) override;
    void PutVisitor(const VisitorRow& row) override;
    void AddPage(const PageRow& row) override;
    void PutChat(const ChatRow& row) override;
    void AddLine(const LineRow& row) override;
    void AddInboxEntry(const InboxRow& row) override;
    std::vector<InboxRow> InboxSince(const std::string& vid, std::int64_t n) override;
    void PutFile(const FileRow& row) override;
    std::optional<FileRow> FindFile(const std::string& id) override;
    StoreOutcome AddFile(FileRow& row, std::string_view bytes) override;
    std::optional<std::string> FileBytes(const FileRow& row) override;
    std::int64_t AddLeftMessage(const LeftMessageRow& row) override;
    std::vector<LeftMessageRow> LeftMessages(const std::string& site) override;
    bool MarkLeftMessageRead(const std::string& site, std::int64_t id) override;
    void PutBlock(const BlockRow& row) override;
    void PutGuestName(const GuestNameRow& row) override;
    std::optional<std::string> FindGuestName(const std::string& site, const std::string& guestId) override;
    std::vector<ChatRow> SiteChats(const std::string& site, int limit) override;
    std::vector<ChatRow> GuestChats(const std::string& site, const std::string& guestId) override;
    std::vector<LineRow> ChatLines(const std::string& rid) override;
    void PutCounters(std::int64_t lastVisitor, std::int64_t lastChat, std::int64_t lastCall,
                     std::int64_t lastGuest, std::int64_t lastFile) override;

  protected:
    // Called, under the store's lock, for every write by the name of its method ("PutChat", ...).
    virtual void Wrote(const char* what) { (void)what; }

  private:
    std::vector<ChatRow> ChatsWhere(const std::string& site, const std::string* guestId, int limit);

    std::mutex mu_;
    std::map<std::string, SiteRow> sites_;
    std::map<std::string, OperatorRow> operators_;  // by site + "/" + opid
    std::map<std::string, SessionRow> sessions_;
    std::vector<EventRow> events_;
    std::map<std::string, VisitorRow> visitors_;
    std::vector<PageRow> pages_;
    std::map<std::string, ChatRow> chats_;
    std::vector<std::string> chatOrder_;  // as first written
    std::map<std::string, std::vector<LineRow>> lines_;
    std::map<std::string, std::map<std::int64_t, std::string>> inbox_;  // by visitor, by number
    std::map<std::string, std::pair<FileRow, std::string>> files_;
    std::map<std::int64_t, LeftMessageRow> leftMessages_;
    std::vector<BlockRow> blocks_;
    std::map<std::pair<std::string, std::string>, GuestNameRow> guestNames_;
    std::int64_t counters_[5] = {0, 0, 0, 0, 0};
    std::int64_t siteWrites_ = 1;  // sites and operators written, from 1 so that mark 0 reads them
};

}  // namespace morvale::service
