#pragma once

// One start of the service on a real store, reached through its HTTP handler as the network front
// reaches it, for the tests of restarts and of several nodes.

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/open_store.h"
#include "server/pg_connection.h"
#include "service/http_handler.h"
#include "service/service.h"
#include "service/service_fixture.h"

namespace morvale::server::test_support {

using service::HttpReply;
using service::Json;

constexpr const char* kOwn = "http://chat.test:8848";

inline std::vector<service::Account> Accounts() {
    return {{"demo", "admin", "", "Admin", true, false, ""}, {"demo", "op01", "", "Op", false, false, ""}};
}

inline StoreLocation Where(const std::string& data) {
    return IsPostgresUrl(data) ? StoreLocation{{}, data} : StoreLocation{data, {}};
}

// One start of the service on the store at `data` (a folder, or a PostgreSQL URL). With
// shareLiveState it serves the store beside other nodes, as `serve` does on PostgreSQL.
struct Node {
    explicit Node(const std::string& data, bool shareLiveState = false, int pushHoldMs = 20)
        : store(OpenStore(Where(data))) {
        service::ServiceOptions options;
        options.pushHoldMs = pushHoldMs;  // short: a subscription with nothing to send answers soon
        service::ServiceSeams seams{store, std::make_shared<service::test::TestSignIn>(), nullptr};
        if (shareLiveState) seams.stateLog = std::dynamic_pointer_cast<service::StateLog>(store);
        svc = std::make_unique<service::Service>(Accounts(), options, std::move(seams));
        handler = std::make_unique<service::ServiceHandler>(*svc, service::HandlerOptions{kOwn, {}});
    }
    // Asks without waiting for the answer (a held push or inbox poll).
    std::future<HttpReply> Start(const std::string& method, const std::string& target, service::Headers headers,
                                 std::string body = {}, std::string peer = "10.0.0.7") {
        service::HttpRequest request;
        request.method = method;
        request.target = target;
        const size_t q = target.find('?');
        request.path = target.substr(0, q);
        if (q != std::string::npos) request.query = target.substr(q + 1);
        headers.emplace_back("Host", "chat.test:8848");
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.peer = std::move(peer);
        auto got = std::make_shared<std::promise<HttpReply>>();
        handler->Handle(std::move(request), [got](HttpReply reply) { got->set_value(std::move(reply)); });
        return got->get_future();
    }
    HttpReply Ask(const std::string& method, const std::string& target, service::Headers headers,
                  std::string body = {}, std::string peer = "10.0.0.7") {
        return Start(method, target, std::move(headers), std::move(body), std::move(peer)).get();
    }
    HttpReply Api(const std::string& name, const Json& body, const std::string& token = {},
                  const std::string& peer = "10.0.0.7") {
        service::Headers headers = {{"Origin", kOwn}, {"Content-Type", "application/json"}};
        if (!token.empty()) headers.emplace_back("X-Visitor-Token", token);
        return Ask("POST", "/w/api/" + name, headers, service::DumpJson(body), peer);
    }
    // The push channel as the workbench reads it: the events after `cursor`, and the new cursor.
    std::pair<std::string, std::string> Push(const std::string& sid, const std::string& cursor) {
        HttpReply r = Ask("GET", "/sub.php?id=op_" + sid, {{"If-None-Match", cursor}});
        std::string etag;
        for (const auto& [k, v] : r.headers)
            if (k == "Etag") etag = v;
        return {r.body, etag};
    }

    std::shared_ptr<ServerStore> store;
    std::unique_ptr<service::Service> svc;
    std::unique_ptr<service::ServiceHandler> handler;
};

inline std::string TokenOf(const HttpReply& r) {
    return service::TextOf(service::ParseJson(r.body).value_or(Json()), "token");
}

}  // namespace morvale::server::test_support
