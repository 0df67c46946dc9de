#include "server/serve.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/net/http_server.h"
#include "server/postgres_store.h"
#include "server/signin_gate.h"
#include "server/store_registration.h"
#include "server/store_sign_in.h"
#include "service/http_handler.h"
#include "service/service.h"
#include "service/widget_routes.h"

namespace morvale::server {
namespace {

constexpr const char* kPublicUrlKey = "public_url";

std::string HostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The front lets through the largest upload the service takes (a visitor's file as it is, an
// operator's in a multipart form) and leaves refusing a larger file to the service, which tells the
// visitor why; anything bigger still ends at the front.
std::size_t UploadBodyLimit() {
    constexpr std::size_t kFormFraming = 64 * 1024;
    const std::size_t largestFile =
        std::max(service::WidgetLimits{}.maxUpload, static_cast<std::size_t>(FileCaps{}.maxFileBytes));
    return largestFile + kFormFraming;
}

// How often the store is asked whether an admin command changed sites or operators.
constexpr std::chrono::seconds kAdminChangesInterval{1};

// Brings what the admin commands write beside the running service (`site origins`, a site added by
// `init`, `operator add`) into it: the store is asked every interval, which costs one small query
// when nothing changed.
class AdminChangesWatch {
  public:
    AdminChangesWatch(service::Store& store, service::Service& service) : store_(store), service_(service) {
        // Read once now: what changed since the service loaded the store is taken at once.
        Poll();
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "mv-admin-watch");
            std::unique_lock lock(mu_);
            while (!wake_.wait_for(lock, kAdminChangesInterval, [this] { return stopping_; })) {
                lock.unlock();
                Poll();
                lock.lock();
            }
        });
    }
    ~AdminChangesWatch() { Stop(); }

    void Stop() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    void Poll() {
        try {
            if (auto rows = store_.SitesIfChanged(mark_)) service_.TakeAdminChanges(*rows);
            failing_ = false;
        } catch (const std::exception& e) {
            // Said once, not every second; the next poll tries again.
            if (!failing_) std::fprintf(stderr, "morvale-server: serve: cannot read admin changes: %s\n", e.what());
            failing_ = true;
        }
    }

    service::Store& store_;
    service::Service& service_;
    std::int64_t mark_ = 0;
    bool failing_ = false;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

service::ServiceOptions ServiceOptionsOf(const ServeOptions& options) {
    service::ServiceOptions out;
    out.visitorAwayS = options.visitorAwayS;
    out.offerMessageAfterS = options.offerMessageAfterS;
    // The operators' workbenches are told the store's cap on a file, the one limit they check.
    out.maxFileBytes = FileCaps{}.maxFileBytes;
    // For tests only: the silence after which a visitor's page counts as closed, shortened to seconds.
    if (const char* silence = std::getenv("MORVALE_VISITOR_SILENCE_SECONDS")) {
        const int seconds = std::atoi(silence);
        if (seconds > 0) out.visitorSilenceS = seconds;
    }
    return out;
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
    // visitors, running chats) and writes every change through to it. What the admin commands
    // change meanwhile comes in through AdminChangesWatch; an operator added since is also made
    // known to it at its first sign-in.
    service::Service* running = nullptr;
    auto signIn = std::make_shared<StoreSignIn>(*store, SignInThrottle::Options{},
                                                [&running](const service::OperatorRow& op) {
                                                    try {
                                                        running->PutAccount({op.site, op.login, "", op.name,
                                                                             op.admin, false, op.opid});
                                                    } catch (const std::exception&) {
                                                        // The store out of reach: the sign-in says so.
                                                    }
                                                });
    // Without --allow-registration sites are made by `init` alone.
    std::shared_ptr<StoreRegistration> registration;
    if (options.allowRegistration) registration = std::make_shared<StoreRegistration>(*store);
    std::unique_ptr<service::Service> service;
    try {
        service::ServiceSeams seams;
        seams.store = store;
        seams.signIn = signIn;
        seams.sessionIds = std::make_shared<service::RandomSessionIds>();
        seams.registrar = registration ? std::shared_ptr<service::SiteRegistrar>(registration)
                                       : std::make_shared<service::NoRegistration>();
        // On PostgreSQL the store is claimed, alone or as one of the nodes; the nodes' live state goes
        // through it.
        if (auto* postgres = dynamic_cast<PostgresStore*>(store.get())) postgres->ClaimServing(options.node);
        if (options.node) seams.stateLog = std::dynamic_pointer_cast<service::StateLog>(store);
        service = std::make_unique<service::Service>(std::vector<service::Account>{}, ServiceOptionsOf(options),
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

    AdminChangesWatch adminChanges(*store, *service);

    const std::string ownBase =
        "http://" + HostForUrl(options.listen.host) + ":" + std::to_string(options.listen.port);
    service::ServiceHandler handler(*service, {ownBase, publicUrl});
    SignInGate gate(handler);

    HttpServerOptions serverOptions;
    serverOptions.host = options.listen.host;
    serverOptions.port = static_cast<uint16_t>(options.listen.port);
    serverOptions.trustedProxies = options.trustedProxies;
    serverOptions.bodyLimit = UploadBodyLimit();
    HttpServer server(gate, serverOptions);
    // Each held request is a descriptor: the usual soft limit (1,024) would hold a few hundred.
    RaiseDescriptorLimit();
    try {
        server.Start();
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "morvale-server: serve: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "morvale-server: serving %s on http://%s:%u%s%s%s\n", store->Describe().c_str(),
                 HostForUrl(options.listen.host).c_str(), static_cast<unsigned>(server.Port()),
                 publicUrl.empty() ? "" : ", public address ", publicUrl.c_str(),
                 options.allowRegistration ? ", registration of new sites open" : "");

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "morvale-server: stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    adminChanges.Stop();
    service->Shutdown();  // answers the held requests
    server.Stop();
    signIn->Stop();  // its answers go to the service, which must still be there
    if (registration) registration->Stop();
    std::fprintf(stderr, "morvale-server: stopped\n");
    return 0;
}

}  // namespace morvale::server
