#pragma once

// What stands between the internet and the service's sign-in: the session cookie goes out HttpOnly,
// SameSite and, behind https, Secure. Every other request goes to the service's handler as it is.

#include "service/http_types.h"

namespace morvale::server {

class SignInGate : public service::HttpHandler {
  public:
    // `inner` must outlive the gate.
    explicit SignInGate(service::HttpHandler& inner) : inner_(inner) {}

    void Handle(service::HttpRequest request, service::Respond respond) override;

  private:
    service::HttpHandler& inner_;
};

}  // namespace morvale::server
