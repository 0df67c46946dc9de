#pragma once

// The live state shared by several service processes on one store (see StateLog). A process holds
// the state's lock only during its store turn: at the start of the turn it takes in the records the
// others changed (and wakes the pushes and inbox polls they concern); at the end it hands over the
// records it touched, whole (a sign-in with its queue, a visitor, a chat without its lines, a site's
// live parts, the id counters); the lines and inbox entries are the store's own rows. A thread of its own takes a turn whenever another process ended one,
// so that a push held here hears of an event queued elsewhere; and at least every second, so that a
// missed wake-up costs a second, never an event.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/service_state.h"
#include "service/state_mutex.h"
#include "service/store.h"

namespace morvale::service {

class SharedState : public StateTurns {
  public:
    SharedState(ServiceState& state, std::shared_ptr<StateLog> log);
    // Stops following and unhooks from the state's lock.
    ~SharedState() override;
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    // Takes the first turn (the first process on a store hands over everything it loaded) and starts
    // following the others. Without the state's lock.
    void Start();

    void BeginTurn() override;
    void EndTurn() noexcept override;
    // A section that only reads: the others' records are taken in; what it touches (the moments of a
    // sign-in's or a visitor's last request) goes with this process's next turn.
    void BeginReading() override;
    void EndReading() noexcept override {}

    // During a turn: a record this process changed.
    void Touched(ServiceState::Shared kind, const std::string& key);

  private:
    void TakeIn(const std::vector<StateLog::Record>& records);
    void Apply(const StateLog::Record& record);
    void ApplySession(const std::string& body);
    void ApplyVisitor(const std::string& body);
    void ApplyChat(const std::string& body);
    void ApplySite(const std::string& key, const std::string& body);
    void ApplyCounters(const std::string& body);
    void TouchEverything();
    void Forget();  // drops the live records before they are all taken in again
    std::vector<StateLog::Record> TouchedRecords();
    void Follow();

    ServiceState& st_;
    std::shared_ptr<StateLog> log_;
    // Under the state's lock:
    std::set<std::pair<char, std::string>> touched_;
    std::int64_t seen_ = 0;  // the last change taken in or handed over
    std::chrono::steady_clock::time_point lastTakenIn_{};
    // Less than the store keeps the records that are over (10 minutes).
    static constexpr std::chrono::minutes kOutOfTouch{5};
    bool lost_ = false;      // a turn's changes were not kept: take in everything again
    std::atomic<bool> stopping_{false};
    std::thread follower_;
};

}  // namespace morvale::service
