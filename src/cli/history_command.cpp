// morvale-cli history: the conversation history the workbench and `run` keep, searched and shown
// without signing in, for scripts.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/json_line.h"
#include "core/gbk.h"
#include "history/history_location.h"
#include "history/history_store.h"
#include "history/history_text.h"
#include "session/model.h"

namespace morvale::cli {

// Printed after "usage:" for -h or --help, and after every argument error.
const char* const kHistoryUsage =
    "morvale-cli history search WORDS --site S --user U [--since DATE] [--until DATE] [--guest ID]\n"
    "                            [--mine] [--limit N] [--json]\n"
    "                            conversations whose lines hold WORDS (searched literally), newest first;\n"
    "                            DATE is yyyy-mm-dd\n"
    "  morvale-cli history show ID --site S --user U [--json]\n"
    "                            one whole conversation";

namespace {

// action is "search" or "show". subject holds the search words, or the ID as digits. since and
// until stay 0 unless given, and until is already moved one day on. guest is GBK. limit is 50
// unless --limit says otherwise.
struct HistoryOptions {
    std::string action, subject, site, user, guest;
    DateTime since = 0, until = 0;
    bool mine = false, json = false;
    int limit = 50;
};

// Besides TextToDateTime accepting it, the text must be exactly ten characters and the value at
// least 1. This rejects a date written with one-digit month or day.
std::optional<DateTime> ParseDate(const std::string& text) {
    const std::optional<DateTime> t = TextToDateTime(text);
    if (!t || *t < 1 || text.size() != 10) return std::nullopt;
    return t;
}

std::optional<HistoryOptions> ParseArgs(const std::vector<std::string>& args, std::string& error) {
    HistoryOptions o;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument by advancing i, so the loop's own ++i moves past the value.
        // At the end of the arguments it sets error and gives nothing.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                error = "missing value after " + a;
                return std::nullopt;
            }
            return args[++i];
        };
        auto date = [&](DateTime& out) {
            const std::optional<std::string> v = value();
            if (!v) return false;
            const std::optional<DateTime> t = ParseDate(*v);
            if (!t) {
                error = a + " needs a date yyyy-mm-dd, not \"" + *v + "\"";
                return false;
            }
            out = *t;
            return true;
        };
        if (a == "--site" || a == "--user" || a == "--guest" || a == "--limit") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (a == "--site") o.site = *v;
            if (a == "--user") o.user = *v;
            // Characters GBK cannot hold become question marks, in the same way the site, user and
            // words are converted later.
            if (a == "--guest") o.guest = Utf8ToGbk(*v, GbkFallback::Question);
            if (a == "--limit") {
                // At most six digits keeps std::stoi from overflowing. Anything else, or "0",
                // becomes 0 and is refused as not positive.
                const bool digits = !v->empty() && v->size() <= 6 && v->find_first_not_of("0123456789") == std::string::npos;
                o.limit = digits ? std::stoi(*v) : 0;
                if (o.limit <= 0) {
                    error = "--limit needs a positive number";
                    return std::nullopt;
                }
            }
        } else if (a == "--since") {
            if (!date(o.since)) return std::nullopt;
        } else if (a == "--until") {
            if (!date(o.until)) return std::nullopt;
            o.until += 1;  // the whole day named
        } else if (a == "--mine") {
            o.mine = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            error = "unexpected option \"" + a + "\"";
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    // The first positional word chooses the action; all later ones belong to it.
    if (positional.empty() || (positional[0] != "search" && positional[0] != "show")) {
        error = "search or show expected";
        return std::nullopt;
    }
    o.action = positional[0];
    if (o.action == "search") {
        // The words may come as several arguments: they are one text, blanks included.
        for (std::size_t i = 1; i < positional.size(); ++i) o.subject += (i > 1 ? " " : "") + positional[i];
        if (o.subject.empty()) {
            error = "search needs WORDS";
            return std::nullopt;
        }
    } else {
        // Only digits and at most 18 of them, so the std::stoll at the lookup below cannot throw
        // or overflow.
        if (positional.size() != 2 || positional[1].empty() ||
            positional[1].find_first_not_of("0123456789") != std::string::npos || positional[1].size() > 18) {
            error = "show needs one conversation ID (a number)";
            return std::nullopt;
        }
        o.subject = positional[1];
    }
    // Checked after the action, so a missing or unknown action is the error reported first.
    if (o.site.empty() || o.user.empty()) {
        error = "--site and --user are required";
        return std::nullopt;
    }
    return o;
}

// A time of zero or less is an empty string, both in JSON and in text.
std::string Stamp(DateTime t) { return t > 0 ? FormatDateTime("yyyy-mm-dd hh:nn:ss", t) : std::string(); }

// Only VisitorMessage and OwnMessage get their own kind names; every other kind is shown as
// "notice".
JsonLine LineJson(const LineRecord& line) {
    JsonLine j;
    j.Text("kind", line.kind == LineKind::VisitorMessage ? "visitor" : line.kind == LineKind::OwnMessage ? "operator" : "notice")
        .Text("sender", line.sender)
        .Text("time", Stamp(line.time))
        .Text("text", line.plain)
        .Text("html", line.html);
    return j;
}

JsonLine ConversationJson(const StoredConversation& c) {
    const ConversationRecord& r = c.info;
    JsonLine j;
    j.Int("id", c.id)
        .Text("vid", r.vid)
        .Text("guestId", r.guestId)
        .Text("guestName", r.guestName)
        .Text("area", r.area)
        .Text("pageUrl", r.pageUrl)
        .Text("referUrl", r.referUrl)
        .Text("keyName", r.keyName)
        .Text("keyValue", r.keyValue)
        .Text("question", r.question)
        .Text("start", Stamp(r.startTime))
        .Text("end", Stamp(r.endTime))
        .Text("opLogin", r.opLogin)
        .Text("opName", r.opName)
        .Bool("mine", r.mine)
        .TextArray("transfers", c.transfers);
    return j;
}

// A person's line for a conversation: id, start, visitor, operator (UTF-8).
std::string Heading(const StoredConversation& c) {
    const ConversationRecord& r = c.info;
    // A visitor without a name is shown by vid. The line is built in GBK and converted to UTF-8
    // once at the end.
    const std::string who = r.guestName.empty() ? r.vid : r.guestName;
    return GbkToUtf8("#" + std::to_string(c.id) + "  " + Stamp(r.startTime) + "  " + who +
                     (r.area.empty() ? "" : " [" + r.area + "]") + "  " + r.opName);
}

std::string LineText(const LineRecord& line) {
    // Notices get the bracketed marker in place of "sender:".
    const std::string who = line.kind == LineKind::Notice ? std::string("【通知】") : line.sender + ":";
    return GbkToUtf8(Stamp(line.time) + " " + who + " " + line.plain);
}

}  // namespace

int HistoryCommand(const std::vector<std::string>& args, const CommandStreams& io) {
    // Help only when it is the sole argument; "-h" among other arguments is an unexpected option
    // and exits with the usage status.
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fprintf(io.out, "usage: %s\n", kHistoryUsage);
        return kExitOk;
    }
    std::string error;
    const std::optional<HistoryOptions> o = ParseArgs(args, error);
    if (!o) {
        std::fprintf(io.err, "morvale-cli history: %s\nusage: %s\n", error.c_str(), kHistoryUsage);
        return kExitUsage;
    }
    // Site and user are converted to GBK and lower-cased before the history file path is built
    // from them.
    const std::string path = HistoryFilePath(LowerSignInName(Utf8ToGbk(o->site, GbkFallback::Question)),
                                             LowerSignInName(Utf8ToGbk(o->user, GbkFallback::Question)));
    try {
        // Failures to open or read the store come as HistoryError and end with kExitFailure, not
        // kExitUsage.
        HistoryStore store(path, false);
        if (o->action == "search") {
            SearchFilter filter;
            filter.words = Utf8ToGbk(o->subject, GbkFallback::Question);
            filter.since = o->since;
            filter.until = o->until;
            filter.guestOrVisitor = o->guest;
            filter.onlyMine = o->mine;
            filter.maxConversations = o->limit;
            // In JSON, each hit is one line with its matching lines in "matches". In text, each
            // hit is its heading followed by the matching lines, indented four spaces.
            for (const SearchHit& hit : store.Search(filter)) {
                if (o->json) {
                    std::vector<JsonLine> matches;
                    for (const LineRecord& line : hit.matches) matches.push_back(LineJson(line));
                    JsonLine j = ConversationJson(hit.conversation);
                    j.Array("matches", matches);
                    std::fprintf(io.out, "%s\n", j.Str().c_str());
                } else {
                    std::fprintf(io.out, "%s\n", Heading(hit.conversation).c_str());
                    for (const LineRecord& line : hit.matches) std::fprintf(io.out, "    %s\n", LineText(line).c_str());
                }
            }
        } else {
            const std::optional<StoredConversation> c = store.Conversation(std::stoll(o->subject));
            // A well-formed ID that is not in the store is a failure (status 1), not a usage
            // error.
            if (!c) {
                std::fprintf(io.err, "morvale-cli history: no conversation %s\n", o->subject.c_str());
                return kExitFailure;
            }
            if (o->json) {
                std::vector<JsonLine> lines;
                for (const LineRecord& line : c->lines) lines.push_back(LineJson(line));
                JsonLine j = ConversationJson(*c);
                j.Array("lines", lines);
                std::fprintf(io.out, "%s\n", j.Str().c_str());
            } else {
                std::fputs(ConversationPlainText(*c).c_str(), io.out);
            }
        }
    } catch (const HistoryError& e) {
        std::fprintf(io.err, "morvale-cli history: %s\n", e.what());
        return kExitFailure;
    }
    // A failed flush of out, as on a full disk or a closed pipe, ends with kExitFailure even after
    // everything was printed.
    return std::fflush(io.out) == 0 ? kExitOk : kExitFailure;
}

}  // namespace morvale::cli
