#pragma once

// The stand-in service's seams: its plain account table checks passwords, and session ids come from
// a seeded generator, so that runs repeat.

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "accounts.h"
#include "service/seams.h"

namespace morvale::sim {

class PlaintextAccounts : public SignInChecker {
  public:
    explicit PlaintextAccounts(std::vector<Account> accounts) : accounts_(std::move(accounts)) {}
    SignInCheck Check(const std::string& site, const std::string& login, const std::string& pass,
                      const std::string& peer) override;
    bool SetPassword(const std::string& site, const std::string& login, const std::string& pass) override;

  private:
    std::mutex mu_;
    std::vector<Account> accounts_;
};

class SeededSessionIds : public SessionIdSource {
  public:
    explicit SeededSessionIds(std::uint32_t seed) : rng_(seed) {}
    std::string NewId() override;

  private:
    std::mutex mu_;
    std::mt19937 rng_;
};

// The stand-in's seams for these accounts: a store that keeps nothing.
ServiceSeams SimSeams(const std::vector<Account>& accounts, std::uint32_t seed);

}  // namespace morvale::sim
