#pragma once

// Operators signing in and out, their status and visitor list, and the per-sign-in event queues that
// the push subscription, keep-alive and command replies drain.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/json.h"
#include "service/service_state.h"

namespace morvale::service {

class OperatorSessions {
  public:
    explicit OperatorSessions(ServiceState& state) : st_(state) {}

    // --- requests of the workbench; sid is the PHPSESSID cookie (empty when absent) ---
    Reply LoginServer(const std::string& site, const std::string& hostBase);
    // The password is checked by the service's SignInChecker (maybe on its own threads), which may
    // refuse with a throttle answer; done gets the reply, at once or from the checker's thread.
    void Login(const std::string& site, const std::string& user, const std::string& pass,
               const std::string& cookieSid, const std::string& hostBase, const std::string& peer,
               std::function<void(Reply)> done);
    // The same, waiting on the caller's thread.
    Reply Login(const std::string& site, const std::string& user, const std::string& pass,
                const std::string& cookieSid, const std::string& hostBase, const std::string& peer = {});
    Reply KeepAlive(const std::string& sid);
    Reply SetStatus(const std::string& sid, const std::string& action);
    Reply VisitorList(const std::string& sid);
    Reply Clean(const std::string& sid);
    // A request of a signed-in session with nothing to answer but queued events (plain URLs).
    Reply Touch(const std::string& sid);

    // The push subscription of channel "op_" + session id: answered through done (at once or later,
    // from the waiters' thread, never with the state's lock held) when an event is queued past the
    // cursor (If-None-Match) or the hold time passes. Events stay re-deliverable until a later
    // request's cursor confirms them; the Etag of a reply names its last event. Holds no thread.
    void Subscribe(const std::string& channel, const std::string& ifModifiedSince,
                   const std::string& ifNoneMatch, std::function<void(Reply)> done);

    // --- web pages ---
    std::optional<SessionView> Session(const std::string& sid);
    std::vector<OperatorView> Operators(const std::string& site);

    // --- control ---
    bool ForceRelogin(const std::string& site, const std::string& login);
    // Signs the operator in once more from nowhere; returns the new session id.
    std::optional<std::string> SignInElsewhere(const std::string& site, const std::string& login);
    // Queues a raw event for every live sign-in of site (login empty) or of one operator.
    int InjectEvent(const std::string& site, const std::string& login, int type,
                    const std::vector<std::string>& fields);
    void Configure(const Json& config);  // push_hold_ms, push_interval_ms, session_timeout_s, new_session_ids
    void Shutdown();                     // answers every waiting subscription and inbox poll

  private:
    std::string VisitorListXml(const std::string& site);
    // The sign-in once its password is checked.
    Reply SignIn(const std::string& site, const std::string& user, const std::string& cookieSid,
                 const std::string& hostBase, SignInCheck check);
    // What a subscription answers once it may: the events past acked, or 304.
    // Subscribe's work, under the lock taken for reading or not; false (nothing done) when reading
    // and there are events to hand over now.
    bool TrySubscribe(bool reading, const std::string& channel, const std::string& ifModifiedSince,
                      const std::string& ifNoneMatch, const std::function<void(Reply)>& done);
    Reply PushReply(const std::string& sid, std::uint64_t ticket, std::int64_t acked,
                    const std::string& ifModifiedSince, const std::string& ifNoneMatch, Reply r);

    ServiceState& st_;
};

}  // namespace morvale::service
