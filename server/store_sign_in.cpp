#include "server/store_sign_in.h"

#include <optional>
#include <utility>

#include "server/net/tokens.h"
#include "server/passwords.h"

namespace morvale::server {

StoreSignIn::StoreSignIn(service::Store& store, SignInThrottle::Options throttle,
                         std::function<void(const service::OperatorRow&)> accepted)
    : store_(store),
      throttle_(throttle),
      accepted_(std::move(accepted)),
      decoyHash_(HashPassword(RandomToken(32)).value_or("")) {}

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
