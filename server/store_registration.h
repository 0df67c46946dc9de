#pragma once

// Registration of new sites over the wire, when `serve --allow-registration` enables it: the site
// and its administrator are checked as `init` checks them, kept in the store with the password hashed
// with argon2id, and a site ID that exists is refused. Each address may register a few sites, then
// one more now and then; the hashes run on a thread of their own, a few waiting at most.

#include <cstddef>
#include <functional>
#include <string>

#include "server/hash_worker.h"
#include "server/server_store.h"
#include "service/rate_limit.h"
#include "service/seams.h"

namespace morvale::server {

class StoreRegistration : public service::SiteRegistrar {
  public:
    struct Limits {
        double burstPerAddress = 3;               // registrations an address may make at once
        double perAddressPerSecond = 1.0 / 3600;  // and then one an hour
        std::size_t maxWaiting = 8;               // registrations queued for their hash
    };

    // `store` must outlive the registrar.
    explicit StoreRegistration(ServerStore& store) : StoreRegistration(store, Limits{}) {}
    StoreRegistration(ServerStore& store, Limits limits);
    ~StoreRegistration() override;  // Stop()

    void RegisterAsync(const std::string& site, const std::string& login, const std::string& pass,
                       const std::string& peer, std::function<void(Outcome)> done) override;
    // The same on the caller's thread.
    Outcome Register(const std::string& site, const std::string& login, const std::string& pass,
                     const std::string& peer);

    // Finishes the registrations queued and ends the worker; later ones are refused at once.
    void Stop() { worker_.Stop(); }

  private:
    ServerStore& store_;
    service::RateLimiter perAddress_;
    HashWorker worker_;
};

}  // namespace morvale::server
