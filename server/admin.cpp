/*
 * Implements the morvale-server command line. RunAdmin declares the subcommands with CLI11,
 * storing their values in one shared Words record plus a few serve-only variables, screens the raw
 * arguments itself, and then dispatches to one function per leaf command. Each command validates
 * its words through Need and the Check helpers, opens the SQLite folder or PostgreSQL store that
 * Location selects, and reads or writes sites, operators and settings. Errors travel as
 * CommandError exceptions thrown by Usage and Failure; RunAdmin turns each one, or a StoreError,
 * into a single line on err and returns the matching status.
 */
#include "server/admin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/gbk.h"
#include "server/admin_input.h"
#include "server/passwords.h"
#include "server/serve.h"
#include "server/migrate.h"
#include "server/open_store.h"
#include "server/pg_connection.h"
#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "service/service_state.h"

namespace morvale::server {
namespace {

// The version text is built at compile time by joining the program name with the
// MORVALE_VERSION_TEXT literal.
constexpr const char* kVersion = "morvale-server " MORVALE_VERSION_TEXT;
constexpr const char* kPassEnv = "MORVALE_PASS";
constexpr const char* kPublicUrlKey = "public_url";

// A failure that ends the command with its exit status and one line to standard error.
struct CommandError {
    // The exit status that RunAdmin returns: kExitUsage for bad input, kExitFailure for a failed
    // operation.
    int status;
    std::string message;
};
// Both helpers throw instead of returning, so a caller can treat any line after them as running
// only on success.
[[noreturn]] void Usage(std::string message) { throw CommandError{kExitUsage, std::move(message)}; }
[[noreturn]] void Failure(std::string message) { throw CommandError{kExitFailure, std::move(message)}; }

// Unwraps a Checked value or ends the command with its error text as a usage error; on success the
// value is moved out of the Checked.
template <class T>
T Need(Checked<T> checked) {
    if (!checked) Usage(checked.error);
    return std::move(*checked.value);
}

// Checked names are GBK text; this converts one before it is printed.
std::string Utf8(const std::string& gbk) { return GbkToUtf8(gbk); }

// Longest password file read: a longer one is the wrong file.
constexpr std::size_t kLongestPassFile = 4096;

// The password, from exactly one of MORVALE_PASS and --pass-file FILE ("-": standard input's first
// line), checked and in GBK.
std::string ReadPassword(const std::string& passFile) {
    const char* env = std::getenv(kPassEnv);
    // An empty MORVALE_PASS counts as unset, so it neither conflicts with --pass-file nor supplies
    // a password.
    const bool fromEnv = env != nullptr && *env != '\0';
    if (fromEnv && !passFile.empty())
        Usage("the password is given twice (MORVALE_PASS and --pass-file): give one source only");
    if (!fromEnv && passFile.empty())
        Usage("no password: set MORVALE_PASS, or give --pass-file FILE (- for standard input)");
    std::string password;
    if (fromEnv) {
        password = env;
    } else {
        const bool stdinFile = passFile == "-";
        const int fd = stdinFile ? STDIN_FILENO : ::open(passFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Usage("cannot read the password file \"" + passFile + "\": " + std::strerror(errno));
        std::string data;
        char chunk[512];
        // Reading stops at the first newline or once more than the limit has arrived, so a long
        // file without a newline is not read to its end.
        while (data.size() <= kLongestPassFile && data.find('\n') == std::string::npos) {
            // Standard input is read one byte at a time so that nothing after the first line is
            // taken from it.
            const ssize_t n = ::read(fd, chunk, stdinFile ? 1 : sizeof chunk);
            // A read interrupted by a signal is retried and is not treated as a failure.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const std::string why = std::strerror(errno);
                // The descriptor is closed before Usage throws; standard input is never closed.
                if (!stdinFile) ::close(fd);
                Usage("cannot read the password file \"" + passFile + "\": " + why);
            }
            if (n == 0) break;
            data.append(chunk, static_cast<std::size_t>(n));
        }
        if (!stdinFile) ::close(fd);
        // Refuses a file whose first line does not end within the first 4096 bytes; a newline
        // arriving in the same chunk that crosses the limit is refused as well.
        if (data.size() > kLongestPassFile)
            Usage("the password file \"" + passFile + "\" is too long to hold a password");
        // The first line, without its end.
        password = data.substr(0, data.find('\n'));
        // Drops the carriage return of a CRLF line end, so a password saved with Windows line ends
        // matches one saved with Unix line ends.
        if (!password.empty() && password.back() == '\r') password.pop_back();
    }
    if (password.empty()) Usage("the password is empty");
    // The password is checked only after it has been read; the checked form, in GBK, is what gets
    // hashed.
    return Need(CheckPassword(password));
}

std::string HashOrFail(const std::string& password) {
    std::optional<std::string> hash = HashPassword(password);
    if (!hash) Failure("cannot hash the password (out of memory?)");
    return *hash;
}

// Turns a StoreError raised while opening into a Failure with the same message; Failure never
// returns, so the function needs no return after the catch.
std::unique_ptr<ServerStore> OpenOrFail(const StoreLocation& where) {
    try {
        return OpenStore(where);
    } catch (const StoreError& e) {
        Failure(e.what());
    }
}

service::SiteRow SiteOrFail(ServerStore& store, const std::string& site) {
    std::optional<service::SiteRow> row = store.FindSite(site);
    if (!row) Failure("no site \"" + site + "\" in " + store.Describe());
    return *row;
}

service::OperatorRow OperatorOrFail(ServerStore& store, const std::string& site, const std::string& login) {
    std::optional<service::OperatorRow> row = store.FindOperator(site, login);
    if (!row) Failure("no operator \"" + login + "\" on site \"" + site + "\"");
    return *row;
}

// Operator ids are numbers, unique in the whole store.
std::string NextOperatorId(ServerStore& store) {
    // The id is one above the highest operator number so far, but never below kFirstOperatorId;
    // for example, a last number of 41 gives "42" unless kFirstOperatorId is larger.
    return std::to_string(std::max<std::int64_t>(store.LastOperatorNumber() + 1, kFirstOperatorId));
}

// One record serves every subcommand. Only one leaf command parses per run, so each field holds
// the value of that command's option or stays empty.
struct Words {
    std::string dataDir, storeUrl, site, login, name, passFile, publicUrl, file, to;
    std::vector<std::string> origins;
    bool admin = false;
};

// Where the store is: --data DIR (SQLite, the default) or --store URL (PostgreSQL).
void StoreOptions(CLI::App* app, Words& w) {
    app->add_option("--data", w.dataDir, "the data folder (its morvale.db and files/)")->type_name("DIR");
    app->add_option("--store", w.storeUrl,
                    "a PostgreSQL database instead of a data folder (its password best in ~/.pgpass or "
                    "PGPASSFILE, not in the URL)")
        ->type_name("postgresql://...");
}

// An empty dataDir in the result means PostgreSQL, and an empty URL means SQLite. Exactly one of
// the two options must be given.
StoreLocation Location(const Words& w) {
    if (!w.storeUrl.empty() && !w.dataDir.empty())
        Usage("give the store once: --data DIR or --store postgresql://..., not both");
    if (!w.storeUrl.empty()) {
        // The value is not repeated: it may hold a password.
        if (!IsPostgresUrl(w.storeUrl))
            Usage("--store takes a database URL that starts with postgresql:// or postgres://");
        return {{}, w.storeUrl};
    }
    if (w.dataDir.empty()) Usage("--data is required (the data folder), or --store postgresql://...");
    return {w.dataDir, {}};
}

void PassFileOption(CLI::App* app, Words& w) {
    app->add_option("--pass-file", w.passFile,
                    "read the password from the first line of FILE (- for standard input) instead of "
                    "MORVALE_PASS")
        ->type_name("FILE");
}

int Init(const Words& w, std::ostream& out) {
    const std::string site = Need(CheckSiteId(w.site));
    const std::string login = Need(CheckLogin(w.login));
    // With --name left out, the login is used as the display name and goes through the same name
    // check.
    const std::string name = Need(CheckOperatorName(w.name.empty() ? w.login : w.name));
    const std::string publicUrl = w.publicUrl.empty() ? std::string() : Need(NormalisePublicUrl(w.publicUrl));
    // Every input is checked, and the password read, before the store is opened, so bad input
    // never creates or touches a store.
    const std::string password = ReadPassword(w.passFile);

    const StoreLocation where = Location(w);
    struct stat st {};
    // For SQLite this must be tested before OpenStore, which may create the database file; a
    // missing file means the store is new.
    bool fresh = !where.postgres() && ::stat(SqliteStore::DatabasePath(w.dataDir).c_str(), &st) != 0;
    std::unique_ptr<ServerStore> store;
    try {
        store = OpenStore(where, true);
    } catch (const StoreError& e) {
        Failure(e.what());
    }
    // A PostgreSQL store reports for itself whether this open created it.
    if (where.postgres()) fresh = static_cast<PostgresStore&>(*store).created();
    // The folder holds password hashes and every conversation: its owner's alone.
    if (fresh && !where.postgres() && ::chmod(w.dataDir.c_str(), 0700) != 0)
        Failure("cannot make " + w.dataDir + " private: " + std::strerror(errno));
    // Failure never returns, so calling this lambda ends the command.
    const auto exists = [&] { Failure("site \"" + site + "\" exists already in " + store->Describe()); };
    if (store->FindSite(site)) exists();
    // The password is hashed only once the site is known not to exist.
    const std::string hash = HashOrFail(password);
    // A false result from AddSite is reported as the same "exists already" error. The
    // administrator row has an empty operator id and admin set to true.
    if (!store->AddSite({site, service::kDefaultFaq, {}, std::time(nullptr)},
                        {site, "", login, name, hash, true, false}))
        exists();
    // The public URL is stored only when given; Embed reads it later under the same key.
    if (!publicUrl.empty()) store->PutSetting(kPublicUrlKey, publicUrl);
    out << (fresh ? "created the store in " + store->Describe() + ", " : std::string()) << "site \"" << site
        << "\" with its administrator \"" << login << "\"\n";
    return kExitOk;
}

int OperatorAdd(const Words& w, std::ostream& out) {
    const std::string site = Need(CheckSiteId(w.site));
    const std::string login = Need(CheckLogin(w.login));
    const std::string name = Need(CheckOperatorName(w.name.empty() ? w.login : w.name));
    const std::string password = ReadPassword(w.passFile);
    const std::unique_ptr<ServerStore> opened = OpenOrFail(Location(w));
    ServerStore& store = *opened;
    // Called only for its check; the returned row is not needed.
    SiteOrFail(store, site);
    if (store.FindOperator(site, login))
        Failure("operator \"" + login + "\" exists already on site \"" + site + "\"");
    const std::string opid = NextOperatorId(store);
    store.PutOperator({site, opid, login, name, HashOrFail(password), w.admin, false});
    out << "added " << (w.admin ? "administrator" : "operator") << " \"" << login << "\" (" << Utf8(name)
        << ", id " << opid << ") to site \"" << site << "\"\n";
    return kExitOk;
}

int OperatorSetDisabled(const Words& w, bool disabled, std::ostream& out) {
    const std::string site = Need(CheckSiteId(w.site));
    const std::string login = Need(CheckLogin(w.login));
    const std::unique_ptr<ServerStore> opened = OpenOrFail(Location(w));
    ServerStore& store = *opened;
    SiteOrFail(store, site);
    service::OperatorRow op = OperatorOrFail(store, site, login);
    // The guard applies only when disabling an enabled administrator. Enabling someone, or
    // disabling an ordinary operator or an already disabled one, skips it.
    if (disabled && op.admin && !op.disabled) {
        const std::vector<service::OperatorRow> all = store.Operators(site);
        const auto admins =
            std::count_if(all.begin(), all.end(), [](const auto& o) { return o.admin && !o.disabled; });
        // The count includes the operator being disabled. For example, with two enabled
        // administrators the count is 2 and the command goes ahead; with one, it is refused.
        if (admins <= 1)
            Failure("\"" + login + "\" is the last administrator of site \"" + site +
                    "\"; add another (operator add --admin) before disabling this one");
    }
    // The whole row is written back with only disabled changed, so the name, hash and admin flag
    // keep their values.
    op.disabled = disabled;
    store.PutOperator(op);
    out << "operator \"" << login << "\" of site \"" << site << "\" is "
        << (disabled ? "disabled" : "enabled") << "\n";
    return kExitOk;
}

int OperatorPasswd(const Words& w, std::ostream& out) {
    const std::string site = Need(CheckSiteId(w.site));
    const std::string login = Need(CheckLogin(w.login));
    const std::string password = ReadPassword(w.passFile);
    const std::unique_ptr<ServerStore> opened = OpenOrFail(Location(w));
    ServerStore& store = *opened;
    SiteOrFail(store, site);
    service::OperatorRow op = OperatorOrFail(store, site, login);
    // Only the hash is replaced; the disabled state and admin flag stay as they were.
    op.passHash = HashOrFail(password);
    store.PutOperator(op);
    out << "new password set for operator \"" << login << "\" of site \"" << site << "\"\n";
    return kExitOk;
}

int SiteOrigins(const Words& w, std::ostream& out) {
    const std::string site = Need(CheckSiteId(w.site));
    std::vector<std::string> origins;
    // Origins are normalised and checked before the store is opened. Two arguments that normalise
    // to the same text are kept once, in their first position.
    for (const std::string& origin : w.origins) {
        std::string normal = Need(NormaliseOrigin(origin));
        if (std::find(origins.begin(), origins.end(), normal) == origins.end())
            origins.push_back(std::move(normal));
    }
    const std::unique_ptr<ServerStore> opened = OpenOrFail(Location(w));
    ServerStore& store = *opened;
    service::SiteRow row = SiteOrFail(store, site);
    // The list replaces the site's origins rather than adding to them.
    row.origins = origins;
    store.PutSite(row);
    out << "pages of these origins may embed the widget of site \"" << site << "\":\n";
    for (const std::string& origin : origins) out << "  " << origin << "\n";
    return kExitOk;
}

int Embed(const Words& w, std::ostream& out) {
    const std::string site = Need(CheckSiteId(w.site));
    const std::unique_ptr<ServerStore> opened = OpenOrFail(Location(w));
    ServerStore& store = *opened;
    SiteOrFail(store, site);
    // The URL comes from the store, so running embed needs no --public-url.
    const std::string publicUrl = store.Setting(kPublicUrlKey);
    if (publicUrl.empty())
        Failure(
            "the service's public address is not known yet: give it once with serve --public-url URL "
            "(or init --public-url URL)");
    out << "<script async src=\"" << publicUrl << "/w/" << site << ".js\"></script>\n";
    return kExitOk;
}

int Backup(const Words& w, std::ostream& out) {
    // Location also rejects giving both --data and --store here, before the PostgreSQL check.
    if (Location(w).postgres())
        Usage("a PostgreSQL store is backed up by PostgreSQL's own tools: pg_dump --format=custom --file FILE "
              "with the same URL (and files' bytes are in the database too)");
    try {
        SqliteStore::BackupDatabase(SqliteStore::DatabasePath(w.dataDir), w.file);
    } catch (const StoreError& e) {
        Failure(e.what());
    }
    out << "wrote a copy of " << SqliteStore::DatabasePath(w.dataDir) << " to " << w.file
        << " (uploaded files stay in " << w.dataDir << "/files: copy that folder too)\n";
    return kExitOk;
}

int Migrate(const Words& w, std::ostream& out) {
    // Location is not used here: the source is always the --data folder (required by its option)
    // and the target is --to.
    if (!IsPostgresUrl(w.to))
        Usage("--to takes a database URL that starts with postgresql:// or postgres://");
    MigrateReport report;
    try {
        report = MigrateToPostgres(w.dataDir, w.to);
    } catch (const StoreError& e) {
        Failure(e.what());
    }
    // RedactedUrl is printed instead of the raw URL, which may hold a password.
    out << "copied the store in " << w.dataDir << " to " << RedactedUrl(w.to)
        << "; rows of each table, counted on both sides:\n";
    for (const auto& [table, rows] : report.tables) {
        std::string name = table;
        // Pads short names to 14 characters so the counts line up; a 9-character name gets 5
        // spaces, and longer names are not cut.
        name.resize(std::max<std::size_t>(name.size(), 14), ' ');
        out << "  " << name << " " << rows << "\n";
    }
    if (report.missingFiles > 0)
        out << report.missingFiles << " uploaded files were missing in " << w.dataDir
            << "/files: their rows were copied without their bytes\n";
    return kExitOk;
}

// The serve options of visitors' times.
struct VisitorTimes {
    // Given in minutes on the command line and converted to seconds for ServeOptions: the default
    // 30 becomes 1800.
    int awayMinutes = 30;
    int offerAfterSeconds = 120;
};

int Serve(const Words& w, const std::string& listen, const std::vector<std::string>& proxies,
          bool allowRegistration, bool node, const VisitorTimes& times) {
    ServeOptions options;
    options.visitorAwayS = times.awayMinutes * 60;
    options.offerMessageAfterS = times.offerAfterSeconds;
    options.allowRegistration = allowRegistration;
    options.node = node;
    options.store = Location(w);
    // The node check needs the store location, so Location runs first and validates --data/--store
    // as well.
    if (node && !options.store.postgres()) Usage("--node: the nodes share a PostgreSQL store (--store postgresql://...)");
    // With --listen left out, options.listen keeps the default that ServeOptions sets.
    if (!listen.empty()) options.listen = Need(ParseListen(listen));
    for (const std::string& proxy : proxies) {
        // Exact addresses: the front compares the peer's address as the socket gives it.
        const std::string host = proxy.size() > 2 && proxy.front() == '[' && proxy.back() == ']'
                                     ? proxy.substr(1, proxy.size() - 2)
                                     : proxy;
        // 16 bytes holds an IPv6 address, the larger of the two forms; the parsed bytes are only
        // used to validate the text.
        unsigned char raw[16];
        if (inet_pton(AF_INET, host.c_str(), raw) != 1 && inet_pton(AF_INET6, host.c_str(), raw) != 1)
            Usage("--trusted-proxy " + proxy + ": not an IPv4 or IPv6 address");
        // The stripped text is stored as typed, not in a canonical form, so it has to match the
        // socket's form of the address.
        options.trustedProxies.push_back(host);
    }
    if (!w.publicUrl.empty()) options.publicUrl = Need(NormalisePublicUrl(w.publicUrl));
    return RunServe(options);
}

// A password on the command line is refused before anything else reads the arguments: it would be
// in the shell's history and in every process listing.
void RefusePasswordArguments(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        for (const char* flag : {"--pass", "--password"}) {
            // Matches the exact flags and their "=value" forms only; "--pass-file" is not caught,
            // because it is neither "--pass" nor starts with "--pass=".
            if (arg == flag || arg.rfind(std::string(flag) + "=", 0) == 0) {
                Usage(
                    std::string(flag) +
                    " is not taken: a password on the command line can be read by every user of the machine; "
                    "set MORVALE_PASS or give --pass-file FILE");
            }
        }
    }
}

// CLI11 says only that a command is missing when the word given is none it knows; the word is named.
void RefuseUnknownCommand(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* at = &app;
    std::string path = "morvale-server";
    for (const std::string& word : args) {
        // The walk stops at the first option, at an empty word, or at a command that has no
        // subcommands, so positional values such as SITE after a leaf command are never checked
        // here.
        if (word.empty() || word[0] == '-' || at->get_subcommands({}).empty()) return;
        const auto subs = at->get_subcommands({});
        const auto known =
            std::find_if(subs.begin(), subs.end(), [&](const CLI::App* s) { return s->get_name() == word; });
        // For example, "operator remove" fails with: unknown command "remove" (see morvale-server
        // operator --help).
        if (known == subs.end()) Usage("unknown command \"" + word + "\" (see " + path + " --help)");
        at = *known;
        path += " " + word;
    }
}

}  // namespace

int RunAdmin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Words w;
    std::string listen;
    std::vector<std::string> proxies;
    bool allowRegistration = false;
    bool node = false;
    VisitorTimes times;
    CLI::App app("The live-chat service of MorVale: its store, its operators and the widget's snippet.",
                 "morvale-server");
    app.set_version_flag("--version", kVersion);
    // Exactly one top-level command is required. The operator and site groups add the same rule
    // for their leaf commands.
    app.require_subcommand(1);
    app.fallthrough(false);

    CLI::App* init = app.add_subcommand("init",
                                        "create the store, a site with the default reply library, and its "
                                        "administrator (password from MORVALE_PASS or --pass-file)");
    StoreOptions(init, w);
    init->add_option("--site", w.site, "the new site's ID")->required()->type_name("SITE");
    init->add_option("--admin", w.login, "the administrator's login")->required()->type_name("LOGIN");
    init->add_option("--name", w.name, "the administrator's display name (default: the login)")
        ->type_name("NAME");
    init->add_option("--public-url", w.publicUrl, "where browsers reach the service")->type_name("URL");
    PassFileOption(init, w);

    CLI::App* serve = app.add_subcommand("serve", "run the service");
    StoreOptions(serve, w);
    serve->add_option("--listen", listen, "address to serve on (default 127.0.0.1:8850; port 0: any free port)")
        ->type_name("HOST:PORT");
    serve->add_option("--public-url", w.publicUrl, "where browsers reach the service (kept in the store)")
        ->type_name("URL");
    serve->add_option("--trusted-proxy", proxies,
                      "a reverse proxy whose X-Forwarded-For and X-Forwarded-Proto are believed (repeatable)")
        ->type_name("ADDR");
    serve->add_flag("--allow-registration", allowRegistration,
                    "let anyone who reaches the service register a new site with its administrator "
                    "(off by default: sites are made by init)");
    serve->add_flag("--node", node,
                    "one node of several serving the same PostgreSQL store, any request to any of them (start every "
                    "node with it)");
    // The range check makes CLI11 reject values outside 0 to 1440 minutes while parsing.
    serve->add_option("--visitor-away-minutes", times.awayMinutes,
                      "how long a visitor who closed the site's pages in a conversation may come back to it "
                      "(default 30; 0: the chat ends when the page goes silent)")
        ->type_name("N")
        ->check(CLI::Range(0, 24 * 60));
    serve->add_option("--offer-message-after", times.offerAfterSeconds,
                      "seconds a visitor waits for an operator before the widget offers to leave a message "
                      "(default 120)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0, 24 * 3600));

    CLI::App* op =
        app.add_subcommand("operator", "add an operator, disable or enable one, or set a password");
    op->require_subcommand(1);
    CLI::App* opAdd =
        op->add_subcommand("add", "add an operator (password from MORVALE_PASS or --pass-file)");
    CLI::App* opDisable = op->add_subcommand("disable", "stop an operator from signing in");
    CLI::App* opEnable = op->add_subcommand("enable", "let a disabled operator sign in again");
    CLI::App* opPasswd =
        op->add_subcommand("passwd", "set an operator's password (from MORVALE_PASS or --pass-file)");
    // The four operator commands take the same store options and the same SITE and LOGIN
    // positionals, all written into the shared record.
    for (CLI::App* sub : {opAdd, opDisable, opEnable, opPasswd}) {
        StoreOptions(sub, w);
        sub->add_option("SITE", w.site, "the site's ID")->required();
        sub->add_option("LOGIN", w.login, "the operator's login")->required();
    }
    opAdd->add_option("--name", w.name, "display name (default: the login)")->type_name("NAME");
    opAdd->add_flag("--admin", w.admin, "an administrator of the site");
    PassFileOption(opAdd, w);
    PassFileOption(opPasswd, w);

    CLI::App* site = app.add_subcommand("site", "settings of a site");
    site->require_subcommand(1);
    CLI::App* origins = site->add_subcommand("origins",
                                             "set the origins of the pages that may embed the widget "
                                             "(scheme://host[:port])");
    StoreOptions(origins, w);
    origins->add_option("SITE", w.site, "the site's ID")->required();
    origins->add_option("ORIGIN", w.origins, "for example https://shop.example")->required();

    CLI::App* embed = app.add_subcommand("embed", "print the snippet a site pastes into its pages");
    StoreOptions(embed, w);
    embed->add_option("SITE", w.site, "the site's ID")->required();

    CLI::App* backup =
        app.add_subcommand("backup", "write a consistent copy of the store, also while serving");
    StoreOptions(backup, w);
    backup->add_option("FILE", w.file, "the copy (a new file)")->required();

    CLI::App* migrate = app.add_subcommand(
        "migrate", "copy the store of a data folder into an empty PostgreSQL database (files included)");
    migrate->add_option("--data", w.dataDir, "the data folder (its morvale.db and files/)")
        ->required()
        ->type_name("DIR");
    migrate->add_option("--to", w.to, "the database (its password best in ~/.pgpass or PGPASSFILE)")
        ->required()
        ->type_name("postgresql://...");

    // Registering the flag on each command lets --version work after any command word, not only
    // before the first one.
    for (CLI::App* sub :
         {init, serve, op, opAdd, opDisable, opEnable, opPasswd, site, origins, embed, backup, migrate})
        sub->set_version_flag("--version", kVersion);

    try {
        if (args.empty()) Usage("no command given (see morvale-server --help)");
        // The password check runs before any parsing, so even a malformed command line that
        // carries --pass is refused for that reason.
        RefusePasswordArguments(args);
        RefuseUnknownCommand(app, args);
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
        try {
            app.parse(reversed);
        } catch (const CLI::CallForHelp& e) {
            return app.exit(e, out, err);
        } catch (const CLI::CallForVersion& e) {
            return app.exit(e, out, err);
        } catch (const CLI::ParseError& e) {
            std::string command = "morvale-server";
            // With no arguments, get_subcommands lists only the parsed subcommands; following the
            // first at each level names the deepest command reached, e.g. "morvale-server operator
            // add".
            for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
                at = at->get_subcommands().front();
                command += " " + at->get_name();
            }
            Usage(std::string(e.what()) + " (see " + command + " --help)");
        }
        // Only leaf commands are tested, because the parent groups require one of their
        // subcommands.
        if (init->parsed()) return Init(w, out);
        if (serve->parsed()) return Serve(w, listen, proxies, allowRegistration, node, times);
        if (opAdd->parsed()) return OperatorAdd(w, out);
        if (opDisable->parsed()) return OperatorSetDisabled(w, true, out);
        if (opEnable->parsed()) return OperatorSetDisabled(w, false, out);
        if (opPasswd->parsed()) return OperatorPasswd(w, out);
        if (origins->parsed()) return SiteOrigins(w, out);
        if (embed->parsed()) return Embed(w, out);
        if (backup->parsed()) return Backup(w, out);
        if (migrate->parsed()) return Migrate(w, out);
        Usage("no command given (see morvale-server --help)");
    } catch (const CommandError& e) {
        err << "morvale-server: " << e.message << "\n";
        return e.status;
    } catch (const StoreError& e) {
        err << "morvale-server: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace morvale::server
