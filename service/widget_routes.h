#pragma once

// The chat widget's HTTP face, below /w/:
//   GET  /w/SITE.js       the loader a site's pages include
//   GET  /w/SITE/chat     the chat page the loader frames (frame-ancestors: the site's origins)
//   GET  /w/chat.js, /w/chat.css
//   POST /w/api/NAME      the visitor's requests (JSON in and out, UTF-8): arrive, page, call, send,
//                         type, inbox, cancel, invite, leave, message, upload, file
// Every API request comes from the service's own origin (the chat page) and, but for arrive, names
// its visitor by the token arrive handed out (header X-Visitor-Token). Rate limits per visitor,
// address and site; blocked visitors are refused.

#include <cstddef>
#include <string>
#include <string_view>

#include "service/http_types.h"
#include "service/json.h"
#include "service/rate_limit.h"
#include "service/widget_visitors.h"

namespace morvale::service {

class Service;

struct WidgetLimits {
    std::size_t maxJsonBody = 16 * 1024;
    std::size_t maxUpload = 10 * 1024 * 1024;
    int maxFilesPerVisitor = 20;
    // Characters (not bytes) of what a visitor types.
    std::size_t maxMessage = 1000, maxName = 32, maxContact = 64, maxLeftMessage = 1000;
    // Page data is cut to these, not refused.
    std::size_t maxUrl = 1000, maxTitle = 200;
    int inboxWaitMs = 25000;
    double visitorBurst = 20, visitorPerSecond = 2;
    double addressBurst = 120, addressPerSecond = 20;
    double siteBurst = 2000, sitePerSecond = 500;
    // New visits from one address: a visitor arrives once and keeps its token over the pages.
    double arrivalBurst = 10, arrivalsPerSecond = 0.2;
};

class WidgetRoutes {
  public:
    explicit WidgetRoutes(Service& service, WidgetLimits limits = {});

    static bool Handles(std::string_view path);
    // base: the service's own origin as the client reached it ("https://chat.example").
    void Handle(const HttpRequest& request, const std::string& base, const Respond& respond);

  private:
    struct ApiCall {
        const HttpRequest& http;
        const std::string& base;
        Json body;
        WidgetVisitor visitor;  // empty for arrive
    };
    using ApiHandler = HttpReply (WidgetRoutes::*)(ApiCall&);

    HttpReply Loader(const std::string& site, const std::string& base);
    HttpReply ChatPage(const std::string& site);
    void Api(const HttpRequest& request, const std::string& base, const std::string& name,
             const Respond& respond);
    // The checks every API request passes (origin, rate, size, token, block); an error reply when one fails.
    std::optional<HttpReply> Admit(ApiCall& call, const std::string& name);
    void Inbox(ApiCall& call, const Respond& respond);

    HttpReply Arrive(ApiCall& call);
    HttpReply PageView(ApiCall& call);
    HttpReply CallOperator(ApiCall& call);
    HttpReply Send(ApiCall& call);
    HttpReply Type(ApiCall& call);
    HttpReply Cancel(ApiCall& call);
    HttpReply AnswerInvite(ApiCall& call);
    HttpReply Leave(ApiCall& call);
    HttpReply LeaveMessage(ApiCall& call);
    HttpReply Upload(ApiCall& call);
    HttpReply FileDownload(ApiCall& call);

    Service& service_;
    WidgetLimits limits_;
    RateLimiter perVisitor_, perAddress_, perSite_, arrivals_;
};

}  // namespace morvale::service
