#include "cli/run_options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <map>

namespace morvale::cli {
namespace {

// CLI11 says "--site: 1 required TEXT missing" (the only mismatch left with the last value taking
// over); the program's own words name the option.
std::string MissingValue(const CLI::ParseError& e) {
    const std::string what = e.what();
    return "missing value after " + what.substr(0, what.find(':'));
}

// The password's sources in the order the command line gives them, so that naming two says which.
void TakePasswords(const CLI::App& app, RunOptions& o) {
    std::map<const CLI::Option*, std::size_t> used;
    for (const CLI::Option* option : app.parse_order()) {
        const std::string flag = option->get_name();
        if (!o.pass.Names(flag)) continue;
        const std::size_t index = used[option]++;
        if (index < option->results().size()) o.pass.Take(flag, option->results()[index]);
    }
}

}  // namespace

std::optional<RunOptions> ParseRunOptions(const std::vector<std::string>& args, std::string& error) {
    RunOptions o;
    std::string proxy;
    CLI::App app("morvale-cli run");
    app.set_help_flag();  // the program prints its own usage
    app.allow_extras();   // and names the first word it does not know
    // As given more than once, the last word counts.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-h,--help", o.help);
    app.add_option("--site", o.site);
    app.add_option("--user", o.user);
    app.add_option("--base-url", o.baseUrl);
    app.add_flag("--trace", o.trace);
    app.add_flag("--json", o.json);
    app.add_option("--proxy", proxy);
    app.add_option("--proxy-user", o.proxy.user);
    for (const char* flag : {"--pass", "--pass-file"}) {
        app.add_option(flag)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        error = MissingValue(e);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return std::nullopt;
    }
    if (o.help) return o;
    if (!app.remaining().empty()) {
        error = "unexpected argument \"" + app.remaining().front() + "\"";
        return std::nullopt;
    }
    TakePasswords(app, o);
    if (app.count("--proxy") > 0) {
        const std::optional<HostPort> address = ParseHostPort(proxy);
        if (!address) {
            error = "--proxy needs HOST:PORT";
            return std::nullopt;
        }
        o.proxy.host = address->host;
        o.proxy.port = address->port;
    }
    if (!o.proxy.user.empty() && !o.proxy.on()) {
        error = "--proxy-user needs --proxy";
        return std::nullopt;
    }
    if (app.count("--proxy-user") > 0) {
        // From the environment, never from the command line, where every user of the machine sees it.
        const char* password = std::getenv("MORVALE_PROXY_PASS");
        o.proxy.password = password != nullptr ? password : "";
    }
    if (o.site.empty() || o.user.empty()) {
        error = "--site and --user are required";
        return std::nullopt;
    }
    return o;
}

}  // namespace morvale::cli
