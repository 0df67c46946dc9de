#pragma once

// Visitors and their chats: what the workbench does with them (accept, invite, messages, typing,
// closing, transfer) and what the visitor side does (the browser page, scripted visitors and the
// control API), with the inbox each visitor reads.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/json.h"
#include "service/service_state.h"

namespace morvale::service {

class VisitorChats {
  public:
    explicit VisitorChats(ServiceState& state) : st_(state) {}

    // --- requests of the workbench; sid is the PHPSESSID cookie (empty when absent) ---
    Reply Accept(const std::string& sid, const std::string& rid);
    Reply Invite(const std::string& sid, const std::string& vid);
    Reply InitialChat(const std::string& sid, const std::string& vid);
    // With a key (the workbench's per line), the reply carries the verdict (kMsgReceipt) and a retried
    // request with a key already kept is answered as kept without storing or delivering it again.
    Reply SendMsg(const std::string& sid, const std::string& vid, const std::string& rid,
                  const std::string& msg, const std::string& key = {});
    Reply Typing(const std::string& sid, const std::string& chatSid, const std::string& callId, bool typing);
    Reply CloseChat(const std::string& sid, const std::string& vid, const std::string& rid);
    Reply SetGuest(const std::string& sid, const std::string& guestId, const std::string& name);

    // --- web pages ---
    // Offers the chat rid of visitor vid, served by sid's operator, to the operator toOpid.
    bool Transfer(const std::string& sid, const std::string& vid, const std::string& rid,
                  const std::string& toOpid, std::string* error);
    // Ended and running chats of a returning guest, and of a whole site.
    std::vector<ChatRecord> GuestChats(const std::string& site, const std::string& guestId);
    std::vector<ChatRecord> SiteChats(const std::string& site);  // the newest kHistoryChats
    static constexpr int kHistoryChats = 200;

    // --- the visitor side ---
    std::optional<std::string> VisitorArrive(VisitorInfo info, std::string* error = nullptr);
    bool VisitorPage(const std::string& vid, const std::string& url, const std::string& title);
    // Returns the chat id of the new request. A visitor already in a request or a chat keeps it,
    // and the question becomes its next line. key: the page's own id of the request (empty: none);
    // a request again under a key already used changes nothing (and returns the running chat's id,
    // or an empty one).
    std::optional<std::string> VisitorCall(const std::string& vid, const std::string& question,
                                           const std::string& guestName, const std::string& key = {});
    // A line into the visitor's running chat, or into its request while it waits (the operator who
    // accepts gets those as the chat's first lines). A line again under a key already used is not
    // kept twice (true).
    bool VisitorSend(const std::string& vid, const std::string& msg, bool plain, const std::string& key = {});
    bool VisitorKeyUsed(const std::string& vid, const std::string& key);
    bool VisitorType(const std::string& vid, const std::string& text);
    bool VisitorCancel(const std::string& vid);  // gives up a pending request or ends a running chat
    bool VisitorAnswerInvite(const std::string& vid, bool accept);
    bool VisitorLeave(const std::string& vid);
    // What reached the visitor side after entry `since` (UTF-8 JSON array), waiting up to waitMs for one;
    // none for an unknown visitor. Answered through done, at once or later from the waiters' thread
    // (holding no thread while it waits). A heartbeat poll comes from an open page: a visitor whose
    // heartbeats stop for 90 s has closed it.
    void VisitorInbox(const std::string& vid, long since, int waitMs, bool heartbeat,
                      std::function<void(std::optional<Json>)> done);
    // The same, waiting on the caller's thread (the stand-in service's own callers).
    std::optional<Json> VisitorInbox(const std::string& vid, long since, int waitMs, bool heartbeat = false);
    std::vector<std::string> LiveVisitors(bool scriptedOnly);
    void MarkScripted(const std::string& vid);

  private:
    std::vector<ChatRecord> Records(const std::string& site, const std::vector<ChatRow>& rows);
    // A visitor of s's site who is still there and in no chat: one that s's operator may invite or
    // take into a chat.
    ServiceState::VisitorRec* FreeVisitor(const ServiceState::SessionRec& s, const std::string& vid);
    // A visitor's line (HTML, or text when plain) into chat c: transcript, store, the serving operator, the
    // visitor's own pages (under the key it came with).
    void AddVisitorLine(ServiceState::VisitorRec& v, ServiceState::Chat& c, const std::string& msg,
                        bool plain, const std::string& key, std::time_t now);
    // The lines written into a request while it waited, to the operator who accepted it.
    void DeliverWaitingLines(ServiceState::VisitorRec& v, const ServiceState::Chat& c);
    Json InboxJson(const ServiceState::VisitorRec& v, long since);
    Json InboxReply(ServiceState::VisitorRec& v, long since, bool heartbeat);

    ServiceState& st_;
};

}  // namespace morvale::service
