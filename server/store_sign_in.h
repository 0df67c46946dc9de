#pragma once

// How morvale-server checks a sign-in: the operator is read from the store at every attempt (so that
// `operator add|disable|passwd` take effect while the service runs), the password is verified
// against its argon2id hash, and failures are throttled per account and per address. An unknown or
// disabled account costs as long as a known one (a decoy hash is checked), so that timing does not
// tell which logins exist. CheckAsync runs the checks on a thread of its own, one at a time (a hash
// takes a few tenths of a second and 64 MiB), never on a thread that serves requests.

#include <cstddef>
#include <functional>
#include <string>

#include "server/hash_worker.h"
#include "server/net/signin_throttle.h"
#include "service/seams.h"
#include "service/store.h"

namespace morvale::server {

class StoreSignIn : public service::SignInChecker {
  public:
    // `store` must outlive the checker. `accepted` is told each operator that signed in (the service
    // learns an account added since it started); it is called without any lock of the checker held.
    // Past `maxWaiting` checks queued, more are answered Throttled at once.
    StoreSignIn(service::Store& store, SignInThrottle::Options throttle,
                std::function<void(const service::OperatorRow&)> accepted, std::size_t maxWaiting = 64);
    ~StoreSignIn() override;  // Stop()

    service::SignInCheck Check(const std::string& site, const std::string& login, const std::string& pass,
                               const std::string& peer) override;
    void CheckAsync(const std::string& site, const std::string& login, const std::string& pass,
                    const std::string& peer, std::function<void(service::SignInCheck)> done) override;
    // Read from the store: false once the operator is disabled or gone (a failing store keeps it on).
    bool StillAllowed(const std::string& site, const std::string& login) override;

    // Finishes the checks queued and ends the worker; later ones are refused at once.
    void Stop();

  private:
    service::Store& store_;
    SignInThrottle throttle_;
    std::function<void(const service::OperatorRow&)> accepted_;
    std::string decoyHash_;
    HashWorker worker_;
};

}  // namespace morvale::server
