#pragma once

// The command line of `morvale-cli run`.

#include <optional>
#include <string>
#include <vector>

#include "cli/secret_option.h"
#include "core/proxy_settings.h"

namespace morvale::cli {

struct RunOptions {
    std::string site, user, baseUrl;
    SecretOption pass{"--pass", "--pass-file", "MORVALE_PASS", "password"};
    ProxySettings proxy;
    bool trace = false;
    bool json = false;  // JSON lines also at a terminal
    bool help = false;  // -h / --help: the usage, nothing else
};

// The options of `args` (the words after "run"); nullopt with `error` set for a wrong command line.
// The proxy's password comes from MORVALE_PROXY_PASS, never from the command line.
std::optional<RunOptions> ParseRunOptions(const std::vector<std::string>& args, std::string& error);

}  // namespace morvale::cli
