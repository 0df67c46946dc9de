#pragma once

// An operator account as the service keeps it in memory.

#include <string>

namespace morvale::service {

struct Account {
    std::string site;
    std::string login;
    std::string password;
    std::string name;  // display name (GBK)
    bool admin = false;
    bool expired = false;  // the site's service has ended: sign-in refused with a renewal link
    std::string opid;      // assigned by the service when empty
};

}  // namespace morvale::service
