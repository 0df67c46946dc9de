#pragma once

// Stand-ins for the service's seams in its tests: a sign-in checker with one password for every
// known login (and a switch that throttles), and a store that records every write and keeps what a
// real store would keep (MemoryStore), so that a second service can start from it.

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/memory_store.h"
#include "service/seams.h"

namespace morvale::service::test {

class TestSignIn : public SignInChecker {
  public:
    SignInCheck Check(const std::string& site, const std::string& login, const std::string& pass,
                      const std::string& peer) override {
        std::lock_guard lock(mu);
        peers.push_back(peer);
        if (throttle) return {SignInCheck::Throttled};
        const bool known =
            (site == "demo" && (login == "admin" || login == "op01")) || (site == "shop" && login == "boss");
        return {known && pass == "123456" ? SignInCheck::Accepted : SignInCheck::Refused};
    }
    std::mutex mu;
    bool throttle = false;
    std::vector<std::string> peers;
};

class RecordingStore : public MemoryStore {
  public:
    // What was written since the last call, one word per write ("PutChat", "AddLine", ...).
    std::vector<std::string> TakeWrites() {
        std::lock_guard lock(mu_);
        return std::exchange(writes_, {});
    }

  protected:
    void Wrote(const char* what) override {
        std::lock_guard lock(mu_);
        writes_.push_back(what);
    }

  private:
    std::mutex mu_;
    std::vector<std::string> writes_;
};

}  // namespace morvale::service::test
