#pragma once

// How morvale-server checks a sign-in: the operator is read from the store at every attempt (so that
// `operator add|disable|passwd` take effect while the service runs), the password is verified
// against its argon2id hash, and failures are throttled per account and per address. An unknown or
// disabled account costs as long as a known one (a decoy hash is checked), so that timing does not
// tell which logins exist.

#include <functional>
#include <string>

#include "server/net/signin_throttle.h"
#include "service/seams.h"
#include "service/store.h"

namespace morvale::server {

class StoreSignIn : public service::SignInChecker {
  public:
    // `store` must outlive the checker. `accepted` is told each operator that signed in (the service
    // learns an account added since it started); it is called without any lock of the checker held.
    StoreSignIn(service::Store& store, SignInThrottle::Options throttle,
                std::function<void(const service::OperatorRow&)> accepted);

    service::SignInCheck Check(const std::string& site, const std::string& login, const std::string& pass,
                               const std::string& peer) override;

  private:
    service::Store& store_;
    SignInThrottle throttle_;
    std::function<void(const service::OperatorRow&)> accepted_;
    std::string decoyHash_;
};

}  // namespace morvale::server
