#pragma once

// Slows password guessing. Failed sign-ins are counted per account and per client address; past a
// few, each further failure doubles the wait before the next attempt is heard. A success clears the
// account's count, not the address's: one valid account must not let an address go on guessing at
// others. A count is forgotten after a quiet window past its wait, and the tables keep at most
// maxEntries keys each (the longest quiet ones give way first), so a flood of names or addresses
// cannot grow them without end.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvale::server {

class SignInThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    struct Rule {
        int freeFailures;              // failures before any wait
        std::chrono::seconds window;   // a count quiet this long after its wait is forgotten
        std::chrono::seconds firstWait;
        std::chrono::seconds maxWait;
    };
    struct Options {
        Rule account{5, std::chrono::minutes(15), std::chrono::seconds(30), std::chrono::minutes(15)};
        // An office behind one address holds many operators.
        Rule address{20, std::chrono::minutes(15), std::chrono::seconds(30), std::chrono::minutes(15)};
        std::size_t maxEntries = 100000;
    };

    SignInThrottle() : SignInThrottle(Options{}) {}
    explicit SignInThrottle(Options options);

    // How long until an attempt for this account from this address will be heard; zero: now. The
    // service answers a waiting attempt without checking its password.
    std::chrono::seconds RetryAfter(std::string_view account, std::string_view address, Clock::time_point now);
    void Failed(std::string_view account, std::string_view address, Clock::time_point now);
    void Succeeded(std::string_view account);

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
        std::list<std::string>::iterator order;
    };
    class Table {
      public:
        Table(Rule rule, std::size_t maxEntries) : rule_(rule), maxEntries_(maxEntries) {}
        std::chrono::seconds Wait(std::string_view key, Clock::time_point now);
        void Fail(std::string_view key, Clock::time_point now);
        void Clear(std::string_view key);

      private:
        std::chrono::seconds WaitAfter(int failures) const;
        bool Forgotten(const Entry& entry, Clock::time_point now) const;

        Rule rule_;
        std::size_t maxEntries_;
        std::unordered_map<std::string, Entry> entries_;
        std::list<std::string> order_;  // least recently failed first
    };

    std::mutex mu_;
    Table accounts_;
    Table addresses_;
};

}  // namespace morvale::server
