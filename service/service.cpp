/*
 * Builds the service by creating its ServiceState first and then handing that same state to each
 * part of the service. It can also report the state as JSON for inspection. Snapshot reads under
 * the shared side of the state's lock. Sessions follow the sessions table's order, visitors and
 * chats follow visitorOrder and chatOrder, and GBK text is turned into UTF-8.
 */
#include "service/service.h"

#include "core/gbk.h"

namespace morvale::service {

// ServiceStateOwner is the first base, so state_ exists before the later bases are given *state_.
Service::Service(std::vector<Account> accounts, ServiceOptions options, ServiceSeams seams)
    : ServiceStateOwner(std::move(accounts), std::move(options), std::move(seams)),
      OperatorSessions(*state_),
      VisitorChats(*state_),
      SiteFiles(*state_),
      VisitorWidget(*state_) {}

Json Service::Snapshot() {
    std::shared_lock lock(state_->mu);
    Json out = Json::object();
    Json sessions = Json::array();
    for (auto& [id, s] : state_->sessions) {
        const Account* a = state_->AccountOf(s);
        Json j = Json::object();
        j["id"] = id;
        j["site"] = s.site;
        // A session whose account is no longer found shows an empty login.
        j["login"] = a ? a->login : "";
        j["opid"] = s.opid;
        j["status"] = s.status;
        j["valid"] = s.valid;
        j["queued"] = static_cast<long>(s.events.size());
        sessions.push_back(std::move(j));
    }
    out["sessions"] = std::move(sessions);
    Json visitors = Json::array();
    for (const auto& vid : state_->visitorOrder) {
        ServiceState::VisitorRec& v = state_->visitors[vid];
        Json j = Json::object();
        j["vid"] = vid;
        j["site"] = v.site;
        j["ip"] = v.ip;
        j["area"] = GbkToUtf8(v.area);
        j["guest_id"] = v.guestId;
        j["guest_name"] = GbkToUtf8(v.guestName);
        j["left"] = v.left;
        j["scripted"] = v.scripted;
        j["page"] = v.pages.empty() ? std::string() : GbkToUtf8(v.pages.back().url);
        // A visitor's rid is shown only while its chat has not ended.
        j["rid"] = state_->CurrentChat(v) ? v.chatRid : std::string();
        visitors.push_back(std::move(j));
    }
    out["visitors"] = std::move(visitors);
    Json chats = Json::array();
    for (const auto& rid : state_->chatOrder) {
        ServiceState::Chat& c = state_->chats[rid];
        Json j = Json::object();
        j["rid"] = rid;
        j["call_id"] = c.callId;
        j["vid"] = c.vid;
        j["site"] = c.site;
        j["state"] = ServiceState::ChatStateName(c.state);
        j["opid"] = c.opid;
        j["transfer_to"] = c.transferTo;
        j["messages"] = static_cast<long>(c.transcript.size());
        chats.push_back(std::move(j));
    }
    out["chats"] = std::move(chats);
    return out;
}

}  // namespace morvale::service
