#pragma once

// Stand-ins for the service's seams in its tests: a sign-in checker with one password for every
// known login (and a switch that throttles), and a store that records every write and keeps what a
// real store would keep, so that a second service can start from it.

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/seams.h"

namespace morvale::service::test {

class TestSignIn : public SignInChecker {
  public:
    SignInCheck Check(const std::string& site, const std::string& login, const std::string& pass,
                      const std::string& peer) override {
        std::lock_guard lock(mu);
        peers.push_back(peer);
        if (throttle) return {SignInCheck::Throttled};
        return {site == "demo" && (login == "admin" || login == "op01") && pass == "123456"
                    ? SignInCheck::Accepted
                    : SignInCheck::Refused};
    }
    std::mutex mu;
    bool throttle = false;
    std::vector<std::string> peers;
};

class RecordingStore : public Store {
  public:
    // What was written since the last call, one word per write ("PutChat", "AddLine", ...).
    std::vector<std::string> TakeWrites() {
        std::lock_guard lock(mu_);
        return std::exchange(writes_, {});
    }

    StoreSnapshot Load() override {
        std::lock_guard lock(mu_);
        StoreSnapshot snap;
        for (const auto& [k, row] : sites_) snap.sites.push_back(row);
        for (const auto& [k, row] : operators_) snap.operators.push_back(row);
        for (const auto& [k, row] : sessions_) snap.sessions.push_back(row);
        for (const auto& row : events_) snap.events.push_back(row);
        for (const auto& [k, row] : visitors_)
            if (!row.left) snap.visitors.push_back(row);
        for (const auto& row : pages_) snap.pages.push_back(row);
        for (const auto& [k, row] : chats_)
            if (row.state != 2) snap.chats.push_back(row);
        for (const auto& row : lines_)
            if (chats_.count(row.rid) && chats_[row.rid].state != 2) snap.lines.push_back(row);
        snap.lastVisitor = counters_[0], snap.lastChat = counters_[1], snap.lastCall = counters_[2];
        snap.lastGuest = counters_[3], snap.lastFile = counters_[4];
        return snap;
    }
    void PutSite(const SiteRow& row) override { Put("PutSite", sites_[row.site], row); }
    void PutOperator(const OperatorRow& row) override {
        Put("PutOperator", operators_[row.site + "/" + row.opid], row);
    }
    std::optional<OperatorRow> FindOperator(const std::string&, const std::string&) override { return {}; }
    void PutSession(const SessionRow& row) override {
        std::lock_guard lock(mu_);
        writes_.push_back("PutSession");
        const std::int64_t last = sessions_.count(row.sid) ? sessions_[row.sid].lastEvent : 0;
        sessions_[row.sid] = row;
        sessions_[row.sid].lastEvent = std::max(last, row.lastEvent);
    }
    void DropSession(const std::string& sid) override {
        std::lock_guard lock(mu_);
        writes_.push_back("DropSession");
        sessions_.erase(sid);
        std::erase_if(events_, [&](const EventRow& e) { return e.sid == sid; });
    }
    void AddEvent(const EventRow& row) override {
        std::lock_guard lock(mu_);
        writes_.push_back("AddEvent");
        events_.push_back(row);
        if (sessions_.count(row.sid))
            sessions_[row.sid].lastEvent = std::max(sessions_[row.sid].lastEvent, row.id);
    }
    void ConfirmEvents(const std::string& sid, std::int64_t upTo) override {
        std::lock_guard lock(mu_);
        writes_.push_back("ConfirmEvents");
        std::erase_if(events_, [&](const EventRow& e) { return e.sid == sid && e.id <= upTo; });
    }
    void PutVisitor(const VisitorRow& row) override { Put("PutVisitor", visitors_[row.vid], row); }
    void AddPage(const PageRow& row) override { Add("AddPage", pages_, row); }
    void PutChat(const ChatRow& row) override { Put("PutChat", chats_[row.rid], row); }
    void AddLine(const LineRow& row) override { Add("AddLine", lines_, row); }
    void PutFile(const FileRow&) override { Note("PutFile"); }
    std::optional<FileRow> FindFile(const std::string&) override { return {}; }
    std::int64_t AddLeftMessage(const LeftMessageRow&) override { return 0; }
    std::vector<LeftMessageRow> LeftMessages(const std::string&) override { return {}; }
    void PutBlock(const BlockRow&) override { Note("PutBlock"); }
    std::vector<ChatRow> SiteChats(const std::string&, int) override { return {}; }
    std::vector<ChatRow> GuestChats(const std::string&, const std::string&) override { return {}; }
    std::vector<LineRow> ChatLines(const std::string&) override { return {}; }
    void PutCounters(std::int64_t v, std::int64_t c, std::int64_t call, std::int64_t g,
                     std::int64_t f) override {
        std::lock_guard lock(mu_);
        writes_.push_back("PutCounters");
        counters_ = {v, c, call, g, f};
    }

  private:
    template <class Row>
    void Put(const char* what, Row& slot, const Row& row) {
        std::lock_guard lock(mu_);
        writes_.push_back(what);
        slot = row;
    }
    template <class Row>
    void Add(const char* what, std::vector<Row>& rows, const Row& row) {
        std::lock_guard lock(mu_);
        writes_.push_back(what);
        rows.push_back(row);
    }
    void Note(const char* what) {
        std::lock_guard lock(mu_);
        writes_.push_back(what);
    }

    std::mutex mu_;
    std::vector<std::string> writes_;
    std::map<std::string, SiteRow> sites_;
    std::map<std::string, OperatorRow> operators_;
    std::map<std::string, SessionRow> sessions_;
    std::vector<EventRow> events_;
    std::map<std::string, VisitorRow> visitors_;
    std::vector<PageRow> pages_;
    std::map<std::string, ChatRow> chats_;
    std::vector<LineRow> lines_;
    std::vector<std::int64_t> counters_ = std::vector<std::int64_t>(5, 0);
};

}  // namespace morvale::service::test
