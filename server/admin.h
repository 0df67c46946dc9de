#pragma once

// morvale-server's command line: init, serve, operator add|disable|enable|passwd, site origins,
// embed and backup, each on the store in --data DIR (or, but for backup, the PostgreSQL database of
// --store URL); migrate copies a data folder's store into PostgreSQL. Passwords come from the environment
// (MORVALE_PASS) or a file (--pass-file), never from the command line, where every user of the
// machine can read them.

#include <ostream>
#include <string>
#include <vector>

namespace morvale::server {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the command was right but could not be done (no such site, disk)
inline constexpr int kExitUsage = 2;    // bad arguments or values

// Runs the command in `args` (the words after the program's name); the program's exit status.
int RunAdmin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace morvale::server
