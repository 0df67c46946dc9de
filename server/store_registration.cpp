/*
 * Registers a new site together with its administrator. RegisterAsync wraps Register in a job for
 * the hash worker and hands the result to `done`. Register checks, in order, the address's rate,
 * the inputs, and whether the site exists; it then hashes the password and adds the site and its
 * administrator in one store call. Every refusal or failure returns an empty Outcome.
 */
#include "server/store_registration.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "core/gbk.h"
#include "server/admin_input.h"
#include "server/passwords.h"
#include "service/service_state.h"

namespace morvale::server {

StoreRegistration::StoreRegistration(ServerStore& store, Limits limits)
    : store_(store),
      perAddress_(limits.burstPerAddress, limits.perAddressPerSecond),
      worker_("mv-register", limits.maxWaiting) {}

StoreRegistration::~StoreRegistration() { Stop(); }

void StoreRegistration::RegisterAsync(const std::string& site, const std::string& login,
                                      const std::string& pass, const std::string& peer,
                                      std::function<void(Outcome)> done) {
    std::function<void()> job = [this, site, login, pass, peer, done] {
        done(Register(site, login, pass, peer));
    };
    // When the worker does not queue the job, `done` gets an empty Outcome at once, on the
    // caller's thread.
    if (worker_.Post(job) != HashWorker::Queued::Yes) done({});
}

StoreRegistration::Outcome StoreRegistration::Register(const std::string& site, const std::string& login,
                                                       const std::string& pass, const std::string& peer) {
    // Every attempt counts, made or not: guessing which IDs are free costs the same.
    if (!perAddress_.Take(peer)) return {};
    // As `init` takes them; the password comes in GBK, as the workbench sends it.
    const Checked<std::string> checkedPass = CheckPassword(GbkToUtf8(pass));
    // The password is taken only if the checked value equals the bytes received, so a password the
    // check would alter is refused.
    if (!CheckSiteId(site) || !CheckLogin(login) || !checkedPass || *checkedPass.value != pass) return {};
    try {
        if (store_.FindSite(site)) return {};
        const std::optional<std::string> hash = HashPassword(pass);
        if (!hash) return {};
        const std::optional<std::string> opid =
            store_.AddSite({site, service::kDefaultFaq, {}, std::time(nullptr)},
                           {site, "", login, login, *hash, true, false});
        // The store may still refuse, for instance when another registration of the same site came
        // in between.
        if (!opid) return {};
        std::fprintf(stderr,
                     "morvale-server: registered site \"%s\" with its administrator \"%s\" (from %s)\n",
                     site.c_str(), login.c_str(), peer.c_str());
        return {true, *opid};
    } catch (const StoreError& e) {
        std::fprintf(stderr, "morvale-server: registration of site \"%s\" failed: %s\n", site.c_str(),
                     e.what());
        return {};
    }
}

}  // namespace morvale::server
