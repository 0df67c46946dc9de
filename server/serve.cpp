#include "server/serve.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "server/net/http_server.h"
#include "server/signin_gate.h"
#include "server/store_sign_in.h"
#include "service/http_handler.h"
#include "service/service.h"

namespace morvale::server {
namespace {

constexpr const char* kPublicUrlKey = "public_url";

std::string HostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int RunServe(const ServeOptions& options) {
    // SIGINT and SIGTERM are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::shared_ptr<ServerStore> store;
    std::string publicUrl;
    try {
        store = OpenStore(options.store);
        if (!options.publicUrl.empty()) store->PutSetting(kPublicUrlKey, options.publicUrl);
        publicUrl = store->Setting(kPublicUrlKey);
    } catch (const StoreError& e) {
        std::fprintf(stderr, "morvale-server: serve: %s\n", e.what());
        return 1;
    }

    // The service starts from what the store holds (sites, operators, sign-ins with their events,
    // visitors, running chats) and writes every change through to it. An operator added since is
    // made known to it at the first sign-in.
    service::Service* running = nullptr;
    auto signIn = std::make_shared<StoreSignIn>(*store, SignInThrottle::Options{},
                                                [&running](const service::OperatorRow& op) {
                                                    running->PutAccount(
                                                        {op.site, op.login, "", op.name, op.admin, false, op.opid});
                                                });
    std::unique_ptr<service::Service> service;
    try {
        service::ServiceSeams seams;
        seams.store = store;
        seams.signIn = signIn;
        seams.sessionIds = std::make_shared<service::RandomSessionIds>();
        service = std::make_unique<service::Service>(std::vector<service::Account>{}, service::ServiceOptions{},
                                                     std::move(seams));
        running = service.get();
        // The service has just loaded the store; whether any operator was ever added is one number.
        if (store->LastOperatorNumber() == 0)
            std::fprintf(stderr, "morvale-server: serve: no operator in %s yet (morvale-server operator add)\n",
                         store->Describe().c_str());
    } catch (const StoreError& e) {
        std::fprintf(stderr, "morvale-server: serve: %s\n", e.what());
        return 1;
    }

    const std::string ownBase =
        "http://" + HostForUrl(options.listen.host) + ":" + std::to_string(options.listen.port);
    service::ServiceHandler handler(*service, {ownBase, publicUrl});
    SignInGate gate(handler);

    HttpServerOptions serverOptions;
    serverOptions.host = options.listen.host;
    serverOptions.port = static_cast<uint16_t>(options.listen.port);
    serverOptions.trustedProxies = options.trustedProxies;
    HttpServer server(gate, serverOptions);
    // Each held request is a descriptor: the usual soft limit (1,024) would hold a few hundred.
    RaiseDescriptorLimit();
    try {
        server.Start();
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "morvale-server: serve: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "morvale-server: serving %s on http://%s:%u%s%s\n", store->Describe().c_str(),
                 HostForUrl(options.listen.host).c_str(), static_cast<unsigned>(server.Port()),
                 publicUrl.empty() ? "" : ", public address ", publicUrl.c_str());

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "morvale-server: stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    service->Shutdown();  // answers the held requests
    server.Stop();
    signIn->Stop();  // its answers go to the service, which must still be there
    std::fprintf(stderr, "morvale-server: stopped\n");
    return 0;
}

}  // namespace morvale::server
