#include "server/store_sign_in.h"

#include <pthread.h>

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
      maxWaiting_(maxWaiting) {
    worker_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "mv-signin");
        Work();
    });
}

StoreSignIn::~StoreSignIn() { Stop(); }

void StoreSignIn::Stop() {
    {
        std::lock_guard lock(mu_);
        if (stopping_ && !worker_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void StoreSignIn::CheckAsync(const std::string& site, const std::string& login, const std::string& pass,
                             const std::string& peer, std::function<void(service::SignInCheck)> done) {
    std::unique_lock lock(mu_);
    if (stopping_) {
        lock.unlock();
        return done({service::SignInCheck::Refused});
    }
    if (waiting_.size() >= maxWaiting_) {
        lock.unlock();
        return done({service::SignInCheck::Throttled});
    }
    waiting_.push_back({site, login, pass, peer, std::move(done)});
    lock.unlock();
    wake_.notify_one();
}

void StoreSignIn::Work() {
    for (;;) {
        Pending next;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) return;  // stopping, and every queued check answered
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        next.done(Check(next.site, next.login, next.pass, next.peer));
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
    if (throttle_.RetryAfter(account, peer, now).count() > 0) return {service::SignInCheck::Throttled};

    std::optional<service::OperatorRow> op;
    try {
        op = store_.FindOperator(site, login);
    } catch (const std::exception&) {
        return {service::SignInCheck::Refused};  // the store failing is no reason to count a failure
    }
    const bool usable = op && !op->disabled && !op->passHash.empty();
    const bool verified = VerifyPassword(usable ? op->passHash : decoyHash_, pass) && usable;
    if (!verified) {
        throttle_.Failed(account, peer, now);
        return {service::SignInCheck::Refused};
    }
    throttle_.Succeeded(account);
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
    if (accepted_) accepted_(*op);
    return {service::SignInCheck::Accepted};
}

}  // namespace morvale::server
