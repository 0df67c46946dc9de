#pragma once

// The store of the stand-in service: keeps nothing, so every start is a fresh one.

#include "service/store.h"

namespace morvale::service {

class MemoryStore : public Store {
  public:
    StoreSnapshot Load() override { return {}; }
    void PutSite(const SiteRow&) override {}
    void PutOperator(const OperatorRow&) override {}
    std::optional<OperatorRow> FindOperator(const std::string&, const std::string&) override { return {}; }
    void PutSession(const SessionRow&) override {}
    void DropSession(const std::string&) override {}
    void AddEvent(const EventRow&) override {}
    void ConfirmEvents(const std::string&, std::int64_t) override {}
    void PutVisitor(const VisitorRow&) override {}
    void AddPage(const PageRow&) override {}
    void PutChat(const ChatRow&) override {}
    void AddLine(const LineRow&) override {}
    void PutFile(const FileRow&) override {}
    std::optional<FileRow> FindFile(const std::string&) override { return {}; }
    std::int64_t AddLeftMessage(const LeftMessageRow&) override { return 0; }
    std::vector<LeftMessageRow> LeftMessages(const std::string&) override { return {}; }
    void PutBlock(const BlockRow&) override {}
    std::vector<ChatRow> SiteChats(const std::string&, int) override { return {}; }
    std::vector<ChatRow> GuestChats(const std::string&, const std::string&) override { return {}; }
    std::vector<LineRow> ChatLines(const std::string&) override { return {}; }
    void PutCounters(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {}
};

}  // namespace morvale::service
