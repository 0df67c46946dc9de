/*
 * Checks an operator's site, login and password against the store, either inline through Check or
 * queued on a single HashWorker through CheckAsync, whose job calls Check and hands its result to
 * the caller's callback. Check consults the SignInThrottle before reading the store, records each
 * refusal or success in it, and on success may store a fresh hash and tell the accepted callback.
 * StillAllowed rereads the operator, so a disabled or removed account drops out while the service
 * runs.
 */
#include "server/store_sign_in.h"

#include <optional>
#include <utility>

#include "server/net/tokens.h"
#include "server/passwords.h"

namespace morvale::server {

StoreSignIn::StoreSignIn(service::Store& store, SignInThrottle::Options throttle,
                         std::function<void(const service::OperatorRow&)> accepted, std::size_t maxWaiting)
    : store_(store),
      throttle_(throttle),
      accepted_(std::move(accepted)),
      decoyHash_(HashPassword(RandomToken(32)).value_or("")),
      worker_("mv-signin", maxWaiting) {}

StoreSignIn::~StoreSignIn() { Stop(); }

void StoreSignIn::Stop() { worker_.Stop(); }

void StoreSignIn::CheckAsync(const std::string& site, const std::string& login, const std::string& pass,
                             const std::string& peer, std::function<void(service::SignInCheck)> done) {
    // The arguments are copied into the job because it runs later on the worker thread; the job
    // also captures this, which is why the destructor stops the worker first.
    std::function<void()> job = [this, site, login, pass, peer, done] { done(Check(site, login, pass, peer)); };
    switch (worker_.Post(job)) {
        case HashWorker::Queued::Yes:
            return;
        // A full queue or a stopped worker answers at once on the caller's thread, so done may run
        // before CheckAsync returns.
        case HashWorker::Queued::Full:
            return done({service::SignInCheck::Throttled});
        case HashWorker::Queued::Stopped:
            return done({service::SignInCheck::Refused});
    }
}

bool StoreSignIn::StillAllowed(const std::string& site, const std::string& login) {
    try {
        const std::optional<service::OperatorRow> op = store_.FindOperator(site, login);
        return op && !op->disabled;
    } catch (const std::exception&) {
        return true;
    }
}

service::SignInCheck StoreSignIn::Check(const std::string& site, const std::string& login, const std::string& pass,
                                        const std::string& peer) {
    // The same login on two sites are two accounts.
    const std::string account = site + "\n" + login;
    const auto now = SignInThrottle::Clock::now();
    // A positive wait means the account or the address is locked out for now, so no store read or
    // hash is spent on the attempt.
    if (throttle_.RetryAfter(account, peer, now).count() > 0) return {service::SignInCheck::Throttled};

    std::optional<service::OperatorRow> op;
    try {
        op = store_.FindOperator(site, login);
    } catch (const std::exception&) {
        return {service::SignInCheck::Refused};  // the store failing is no reason to count a failure
    }
    const bool usable = op && !op->disabled && !op->passHash.empty();
    // VerifyPassword runs before usable is tested, so an unknown, disabled or hashless account
    // still pays for a hash against the decoy and takes about as long as a real one; the trailing
    // && usable then refuses it whatever the verify returned.
    const bool verified = VerifyPassword(usable ? op->passHash : decoyHash_, pass) && usable;
    if (!verified) {
        // The failure is counted against both the account and the peer address.
        throttle_.Failed(account, peer, now);
        return {service::SignInCheck::Refused};
    }
    throttle_.Succeeded(account);
    // Reached only after a successful verify, so the plain password just checked can produce the
    // replacement for a hash made with older parameters.
    if (NeedsRehash(op->passHash)) {
        if (auto hash = HashPassword(pass)) {
            op->passHash = *hash;
            try {
                store_.PutOperator(*op);
            } catch (const std::exception&) {
                // The old hash still verifies; the next sign-in tries again.
            }
        }
    }
    // When reached through CheckAsync, this runs on the worker thread.
    if (accepted_) accepted_(*op);
    return {service::SignInCheck::Accepted};
}

}  // namespace morvale::server
