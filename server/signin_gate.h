#pragma once

// What stands between the internet and the service's sign-in. A sign-in is answered on a thread of
// its own, one at a time, never on an I/O thread: checking an argon2id hash takes a few tenths of a
// second and 64 MiB. Its session cookie goes out HttpOnly, SameSite and, behind https, Secure.
// Registration of new sites is refused (sites are made by `morvale-server init`). Every other request
// goes to the service's handler as it is.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "service/http_types.h"

namespace morvale::server {

class SignInGate : public service::HttpHandler {
  public:
    // `inner` must outlive the gate. Past `maxWaiting` sign-ins queued, more are answered 503.
    explicit SignInGate(service::HttpHandler& inner, std::size_t maxWaiting = 64);
    ~SignInGate() override;  // Stop()
    SignInGate(const SignInGate&) = delete;
    SignInGate& operator=(const SignInGate&) = delete;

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
    std::size_t maxWaiting_;

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Pending> waiting_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace morvale::server
