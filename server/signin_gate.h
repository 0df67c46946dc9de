#pragma once

// What stands between the internet and the service's sign-in: operators are looked up in the store
// at every sign-in (so that `operator add|disable|passwd` take effect while the service runs), their
// passwords checked against the argon2id hash on a worker thread of its own (a check takes a few
// tenths of a second and 64 MiB: never on an I/O thread, one at a time), failures throttled per
// account and per address, and the session cookie set HttpOnly, SameSite and, behind https, Secure.
// Registration of new sites is refused. Every other request goes to the service's handler as it is.
//
// The service in memory still compares a password of its own: the gate hands it, for a sign-in it
// has verified, a per-process secret that its accounts carry instead of any real password.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/net/signin_throttle.h"
#include "service/http_types.h"
#include "service/store.h"

namespace morvale::service {
class Service;
}

namespace morvale::server {

class SignInGate : public service::HttpHandler {
  public:
    struct Options {
        SignInThrottle::Options throttle;
        std::size_t maxWaiting = 64;  // sign-ins queued for a check; past that: 503
    };

    // `inner`, `service` and `store` must outlive the gate.
    SignInGate(service::HttpHandler& inner, service::Service& service, service::Store& store, Options options);
    ~SignInGate() override;  // Stop()
    SignInGate(const SignInGate&) = delete;
    SignInGate& operator=(const SignInGate&) = delete;

    // The password the service's in-memory accounts carry; nothing outside this process knows it.
    const std::string& ServiceSecret() const { return secret_; }

    void Handle(service::HttpRequest request, service::Respond respond) override;

    // Answers the sign-ins still waiting with 503 and ends the worker.
    void Stop();

  private:
    struct Pending {
        service::HttpRequest request;
        service::Respond respond;
    };
    void Work();
    void SignIn(service::HttpRequest request, const service::Respond& respond);

    service::HttpHandler& inner_;
    service::Service& service_;
    service::Store& store_;
    std::string secret_;
    std::string decoyHash_;  // checked for unknown accounts, so that they take as long as known ones
    SignInThrottle throttle_;
    std::size_t maxWaiting_;

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Pending> waiting_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace morvale::server
