// morvale-sim: the stand-in live-chat service for demos and end-to-end tests.

#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "sim_server.h"

namespace {

// The signal handler only sets this flag. main checks it every 200 ms and does the stopping
// itself.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

constexpr const char* kUsage =
    "usage: morvale-sim [--listen HOST:PORT] [--accounts FILE] [--visitors N] [--seed S]\n"
    "                   [--push-interval MS] [--push-hold MS] [--new-session-ids] [--log FILE]\n"
    "                   [--help] [--version]\n";

constexpr const char* kHelp =
    "\n"
    "The stand-in live-chat service: the workbench's protocol, web pages, a visitor site and the /_sim/\n"
    "control API on one HTTP port.\n"
    "\n"
    "  --listen HOST:PORT   address to serve on (127.0.0.1:8848; port 0 picks a free one)\n"
    "  --accounts FILE      the operator accounts (site, login, password, name, ...) instead of the demo "
    "ones\n"
    "  --visitors N         scripted visitors kept on the demo site (5; 0 to 1000)\n"
    "  --seed S             seed of the made-up visitors (1)\n"
    "  --push-interval MS   push interval given to the workbench at sign-in (1000)\n"
    "  --push-hold MS       how long a push subscription waits for an event (55000)\n"
    "  --new-session-ids    every sign-in gets a new session id\n"
    "  --log FILE           append every request received to FILE (passwords masked)\n"
    "  --help, --version    this text, the program's version\n";

// Long-option ids start at 256 so they cannot collide with the characters getopt_long returns for
// short options or errors ('h', '?', ':').
enum OptionId {
    kListen = 256,
    kAccounts,
    kVisitors,
    kSeed,
    kPushInterval,
    kPushHold,
    kNewSessionIds,
    kLog,
    kHelpOption,
    kVersion
};

// Accepts a whole decimal number within [min, max]. An empty string, trailing characters such as
// in "12x", or a value out of range returns false and leaves out unchanged.
bool ParseInt(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

// "HOST:PORT", split at the last colon; none for anything else.
bool ParseListen(const std::string& text, morvale::sim::SimOptions& options) {
    // Splits at the last colon so an IPv6 host keeps its own colons: "::1:8848" gives host "::1"
    // and port 8848. An empty host is taken as is, and port 0 is allowed.
    const size_t colon = text.rfind(':');
    long port = 0;
    if (colon == std::string::npos || !ParseInt(text.c_str() + colon + 1, 0, 65535, &port)) return false;
    options.host = text.substr(0, colon);
    options.port = static_cast<int>(port);
    return true;
}

// One option with its value into options; false (with the message written) when the value is bad.
bool ApplyOption(int id, const char* value, morvale::sim::SimOptions& options) {
    long n = 0;
    switch (id) {
        case kListen:
            if (ParseListen(value, options)) return true;
            std::fprintf(stderr, "morvale-sim: --listen wants HOST:PORT\n");
            return false;
        case kAccounts: {
            // The loaded accounts replace options.accounts as a whole.
            auto loaded = morvale::sim::LoadAccounts(value);
            if (!loaded.error.empty()) {
                std::fprintf(stderr, "morvale-sim: accounts: %s\n", loaded.error.c_str());
                return false;
            }
            options.accounts = loaded.accounts;
            return true;
        }
        case kVisitors:
            // A bad number breaks out of the switch to the shared message at the end, which also
            // prints the usage text.
            if (!ParseInt(value, 0, 1000, &n)) break;
            options.scriptedVisitors = static_cast<int>(n);
            return true;
        case kSeed:
            if (!ParseInt(value, 0, 4294967295L, &n)) break;
            options.service.seed = static_cast<std::uint32_t>(n);
            return true;
        case kPushInterval:
            if (!ParseInt(value, 0, 600000, &n)) break;
            options.service.pushIntervalMs = static_cast<int>(n);
            return true;
        case kPushHold:
            if (!ParseInt(value, 0, 600000, &n)) break;
            options.service.pushHoldMs = static_cast<int>(n);
            return true;
        case kNewSessionIds:
            // Takes no value; the option only switches the flag on.
            options.service.newSessionIds = true;
            return true;
        case kLog:
            options.logPath = value;
            return true;
    }
    std::fprintf(stderr, "morvale-sim: bad value %s\n%s", value, kUsage);
    return false;
}

// The options of the command line; none with the exit status when the program ends here (help,
// version: 0; a bad option: 2).
std::optional<morvale::sim::SimOptions> ParseOptions(int argc, char** argv, int* exitStatus) {
    static const option kOptions[] = {
        {"listen", required_argument, nullptr, kListen},
        {"accounts", required_argument, nullptr, kAccounts},
        {"visitors", required_argument, nullptr, kVisitors},
        {"seed", required_argument, nullptr, kSeed},
        {"push-interval", required_argument, nullptr, kPushInterval},
        {"push-hold", required_argument, nullptr, kPushHold},
        {"new-session-ids", no_argument, nullptr, kNewSessionIds},
        {"log", required_argument, nullptr, kLog},
        {"help", no_argument, nullptr, kHelpOption},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    morvale::sim::SimOptions options;
    // Five scripted visitors unless --visitors says otherwise.
    options.scriptedVisitors = 5;
    *exitStatus = 2;
    opterr = 0;  // the messages below name the program and the option the way the rest do
    // With '+', parsing stops at the first non-option argument, which is then reported as unknown
    // below. The leading ':' makes a missing value return ':' instead of '?', so the two cases get
    // different messages.
    for (int id; (id = getopt_long(argc, argv, "+:h", kOptions, nullptr)) != -1;) {
        if (id == 'h' || id == kHelpOption) {
            std::printf("%s%s", kUsage, kHelp);
            *exitStatus = 0;
            return std::nullopt;
        }
        if (id == kVersion) {
            std::printf("morvale-sim %s\n", MORVALE_VERSION_TEXT);
            *exitStatus = 0;
            return std::nullopt;
        }
        // argv[optind - 1] is the argument getopt_long just rejected, which names it in the
        // message.
        if (id == '?' || id == ':') {
            std::fprintf(
                stderr,
                id == ':' ? "morvale-sim: %s needs a value\n%s" : "morvale-sim: unknown argument %s\n%s",
                argv[optind - 1], kUsage);
            return std::nullopt;
        }
        if (!ApplyOption(id, optarg, options)) return std::nullopt;
    }
    // Any argument left after the options is an error rather than being ignored.
    if (optind < argc) {
        std::fprintf(stderr, "morvale-sim: unknown argument %s\n%s", argv[optind], kUsage);
        return std::nullopt;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    int exitStatus = 0;
    const std::optional<morvale::sim::SimOptions> options = ParseOptions(argc, argv, &exitStatus);
    if (!options) return exitStatus;
    morvale::sim::SimServer server(*options);
    // Start runs before the signal handlers are installed, so an interrupt during start-up ends
    // the program the default way.
    if (!server.Start()) {
        std::fprintf(stderr, "morvale-sim: cannot listen on %s:%d: %s\n", options->host.c_str(),
                     options->port, server.StartError().c_str());
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("morvale-sim listening on %s (edition prefix: any, real server: %s%s)\n",
                server.BaseUrl().c_str(), server.BaseUrl().c_str(), options->service.realPrefix.c_str());
    std::printf("visitor page: %s/site/demo/\n", server.BaseUrl().c_str());
    // stdout is usually block-buffered when piped, so the flush makes the listening lines visible
    // at once to a process that waits for them.
    std::fflush(stdout);
    while (!g_stop) {
        struct timespec ts {
            0, 200 * 1000 * 1000
        };
        nanosleep(&ts, nullptr);
    }
    // Reached only after SIGINT or SIGTERM has set g_stop.
    server.Stop();
    return 0;
}
