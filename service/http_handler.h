#pragma once

// The service's HTTP face, whatever carries it: the protocol endpoints below the edition and
// real-server prefixes, the operator pages the workbench opens, and the files operators sent to
// visitors. Anything else is answered 404.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "service/csrf.h"
#include "service/http_types.h"
#include "service/routes.h"

namespace morvale::service {

class Service;
class WidgetRoutes;

struct HandlerOptions {
    // The scheme and host of the addresses the service hands out ("http://127.0.0.1:8848") when a
    // request names no Host; publicUrl, when set, is used instead of the Host a request names.
    std::string defaultBase;
    std::string publicUrl;
};

class ServiceHandler : public HttpHandler {
  public:
    ServiceHandler(Service& service, HandlerOptions options);
    ~ServiceHandler() override;

    void Handle(HttpRequest request, Respond respond) override;

    // Whether the reply library goes out gzip-compressed to clients that accept it.
    void SetFaqGzip(bool on) { faqGzip_ = on; }

  private:
    std::vector<Route> ProtocolRoutes();
    std::vector<Route> PageRoutes();
    void UploadedFile(Call& call);
    void ServeFaqDocument(Call& call);
    void ServeSentFile(Call& call);
    // Whether the request may have that kept file of that site: a sign-in of the site, or a link one
    // of its operators made.
    bool MayFetchFile(const Call& call, const std::string& id, const std::string& site);
    const Route* Find(const Call& call) const;
    std::string HostBase(const HttpRequest& request) const;

    Service& service_;
    HandlerOptions options_;
    std::vector<Route> routes_;
    std::unique_ptr<WidgetRoutes> widget_;  // the visitor's chat widget, below /w/
    CsrfTokens csrf_;                       // the operator pages' form tokens
    std::atomic<bool> faqGzip_{false};
};

}  // namespace morvale::service
