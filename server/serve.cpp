#include "server/serve.h"

#include <pthread.h>
#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "server/net/http_server.h"
#include "server/signin_gate.h"
#include "server/sqlite_store.h"
#include "service/http_handler.h"
#include "service/service.h"

namespace morvale::server {
namespace {

constexpr const char* kPublicUrlKey = "public_url";

// Until the service's long waits stop holding a thread each, the I/O threads are what bounds the
// requests held at once.
constexpr int kIoThreads = 64;

// 128 bits from the system's CSPRNG as 32 lower-case hex digits: the characters the protocol's
// session ids have always had.
std::string NewSessionId() {
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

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
    if (sodium_init() < 0) {
        std::fprintf(stderr, "morvale-server: serve: the system's random source cannot be used\n");
        return 1;
    }

    std::unique_ptr<SqliteStore> store;
    std::string publicUrl;
    std::vector<service::Account> accounts;
    std::vector<service::SiteRow> sites;
    try {
        store = std::make_unique<SqliteStore>(options.dataDir);
        if (!options.publicUrl.empty()) store->PutSetting(kPublicUrlKey, options.publicUrl);
        publicUrl = store->Setting(kPublicUrlKey);
        service::StoreSnapshot snapshot = store->Load();
        sites = std::move(snapshot.sites);
        for (const auto& op : snapshot.operators)
            // The password is the gate's secret, filled in at each verified sign-in.
            accounts.push_back({op.site, op.login, "", op.name, op.admin, false, op.opid});
    } catch (const StoreError& e) {
        std::fprintf(stderr, "morvale-server: serve: %s\n", e.what());
        return 1;
    }
    if (accounts.empty())
        std::fprintf(stderr, "morvale-server: serve: no operator in %s yet (morvale-server operator add)\n",
                     options.dataDir.c_str());

    service::ServiceOptions serviceOptions;
    serviceOptions.seed = randombytes_random();
    serviceOptions.sessionIds = NewSessionId;
    service::Service service(std::move(accounts), serviceOptions);
    for (const auto& site : sites) {
        int unread = 0;
        for (const auto& message : store->LeftMessages(site.site)) unread += message.read ? 0 : 1;
        service.SetLeaveMsgCount(site.site, unread);
    }

    const std::string ownBase =
        "http://" + HostForUrl(options.listen.host) + ":" + std::to_string(options.listen.port);
    service::ServiceHandler handler(service, {ownBase, publicUrl});
    SignInGate gate(handler, service, *store, {});

    HttpServerOptions serverOptions;
    serverOptions.host = options.listen.host;
    serverOptions.port = static_cast<uint16_t>(options.listen.port);
    serverOptions.ioThreads = kIoThreads;
    serverOptions.trustedProxies = options.trustedProxies;
    HttpServer server(gate, serverOptions);
    try {
        server.Start();
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "morvale-server: serve: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "morvale-server: serving %s on http://%s:%u%s%s\n", options.dataDir.c_str(),
                 HostForUrl(options.listen.host).c_str(), static_cast<unsigned>(server.Port()),
                 publicUrl.empty() ? "" : ", public address ", publicUrl.c_str());

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "morvale-server: stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    service.Shutdown();  // answers the held push requests
    gate.Stop();
    server.Stop();
    std::fprintf(stderr, "morvale-server: stopped\n");
    return 0;
}

}  // namespace morvale::server
