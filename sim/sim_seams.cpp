#include "sim_seams.h"

#include <memory>

#include "service/memory_store.h"

namespace morvale::sim {

SignInCheck PlaintextAccounts::Check(const std::string& site, const std::string& login,
                                     const std::string& pass, const std::string&) {
    std::lock_guard lock(mu_);
    // The first account matching both site and login decides; with no match the default
    // SignInCheck is returned, and the peer argument is ignored.
    for (const Account& a : accounts_)
        if (a.site == site && a.login == login)
            return {a.password == pass ? SignInCheck::Accepted : SignInCheck::Refused};
    return {};
}

bool PlaintextAccounts::SetPassword(const std::string& site, const std::string& login,
                                    const std::string& pass) {
    std::lock_guard lock(mu_);
    for (Account& a : accounts_)
        if (a.site == site && a.login == login) {
            a.password = pass;
            return true;
        }
    // An unknown site and login pair is added as a new account with the login reused, so this
    // never returns false.
    accounts_.push_back({site, login, pass, login, false, false, ""});
    return true;
}

std::string SeededSessionIds::NewId() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The range 0 to 35 covers all 36 characters of kChars: 26 letters and 10 digits.
    std::uniform_int_distribution<int> pick(0, 35);
    std::lock_guard lock(mu_);
    std::string id;
    // The lock serialises draws, so one seed gives the same id sequence in call order.
    for (int i = 0; i < 26; ++i) id += kChars[pick(rng_)];
    return id;
}

ServiceSeams SimSeams(const std::vector<Account>& accounts, std::uint32_t seed) {
    return {std::make_shared<MemoryStore>(), std::make_shared<PlaintextAccounts>(accounts),
            std::make_shared<SeededSessionIds>(seed)};
}

}  // namespace morvale::sim
