/*
 * Parses fault descriptions from JSON into Fault values and keeps them in a mutex-guarded list
 * that request handlers consult. FromJson validates the input and fills defaults, Add and Clear
 * change the list, Take hands out the first fault matching a request and uses up one of its
 * counts, and List reports what remains. The kKinds table serves both for parsing kind names and
 * for printing them.
 */
#include "faults.h"

#include <algorithm>

#include "service/http_util.h"

namespace morvale::sim {
namespace {

struct KindName {
    FaultKind kind;
    const char* name;
};
constexpr KindName kKinds[] = {
    {FaultKind::Delay, "delay"},     {FaultKind::Silence, "silence"},
    {FaultKind::Status, "status"},   {FaultKind::Empty, "empty"},
    {FaultKind::Close, "close"},     {FaultKind::Truncate, "truncate"},
    {FaultKind::Garbage, "garbage"}, {FaultKind::Malformed, "malformed"},
    {FaultKind::Gzip, "gzip"},       {FaultKind::BadGzip, "badgzip"},
    {FaultKind::Raw, "raw"},
};

// Reads two hex digits per byte, in either case; for example "4a" gives 4 * 16 + 10 = 74. An odd
// length or any non-hex character rejects the whole string, and an empty string gives an empty
// body.
std::optional<std::string> FromHex(const std::string& hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = nib(hex[i]), lo = nib(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.name;
    // Returned only for a value that kKinds does not list.
    return "?";
}

// error must point at a string; it is written only when nullopt is returned. JSON fields other
// than the named ones are not read.
std::optional<Fault> FaultTable::FromJson(const Json& j, std::string* error) {
    Fault f;
    std::string path = TextOf(j, "path");
    if (path.empty() || path[0] != '/') {
        *error = "path must start with /";
        return std::nullopt;
    }
    // Split at the first '?'. The part before it is matched as a path suffix, and the part after
    // it gives the name=value pairs the request must carry.
    size_t q = path.find('?');
    f.path = path.substr(0, q);
    if (q != std::string::npos) f.query = path.substr(q + 1);
    std::string kind = TextOf(j, "kind", "status");
    bool known = false;
    for (const auto& k : kKinds) {
        if (kind == k.name) {
            f.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        *error = "unknown kind " + kind;
        return std::nullopt;
    }
    f.count = static_cast<int>(NumberOf(j, "count", 1));
    // The defaults depend on the kind: Silence waits 120000 ms, Raw answers 200, and Status gets
    // an HTML error body. Every other kind gets 0, 500 and an empty body.
    f.delayMs = static_cast<int>(NumberOf(j, "delay_ms", f.kind == FaultKind::Silence ? 120000 : 0));
    f.status = static_cast<int>(NumberOf(j, "status", f.kind == FaultKind::Raw ? 200 : 500));
    f.body =
        TextOf(j, "body", f.kind == FaultKind::Status ? "<html><body>Internal Server Error</body></html>" : "");
    // When present, body_hex overrides body, so any bytes can be served.
    if (j.contains("body_hex")) {
        auto bytes = FromHex(TextOf(j, "body_hex"));
        if (!bytes) {
            *error = "body_hex is not hex";
            return std::nullopt;
        }
        f.body = *bytes;
    }
    f.contentType = TextOf(j, "content_type", f.contentType);
    f.size = static_cast<int>(NumberOf(j, "size", 256));
    // count 0 is rejected. Any negative count passes and acts as unlimited, because Take only
    // decrements positive counts.
    if (f.count == 0 || f.delayMs < 0 || f.size < 0 || f.status < 100 || f.status > 999) {
        *error = "count, delay_ms, size or status out of range";
        return std::nullopt;
    }
    return f;
}

void FaultTable::Add(Fault f) {
    std::lock_guard lock(mu_);
    faults_.push_back(std::move(f));
}

void FaultTable::Clear() {
    std::lock_guard lock(mu_);
    faults_.clear();
}

std::optional<Fault> FaultTable::Take(const std::string& path, const std::string& query) {
    std::lock_guard lock(mu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // Suffix match. Since a parsed fault path starts with '/', "/getmsg.php" matches
        // "/c/getmsg.php" but not "/c/xgetmsg.php".
        bool pathOk = path.size() >= it->path.size() &&
                      path.compare(path.size() - it->path.size(), it->path.size(), it->path) == 0;
        if (!pathOk) continue;
        bool queryOk = true;
        // Each pair of the fault's query must be among the request's values for that name. Extra
        // request parameters are ignored, and an empty fault query matches any request.
        Params want = ParseForm(it->query), have = ParseForm(query);
        for (const auto& [k, v] : want) {
            auto range = have.equal_range(k);
            queryOk = queryOk &&
                      std::any_of(range.first, range.second, [&](const auto& kv) { return kv.second == v; });
        }
        if (!queryOk) continue;
        Fault f = *it;
        // The copy is taken before the count drops. Erasing here does not disturb the loop because
        // the function returns at once.
        if (it->count > 0 && --it->count == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

Json FaultTable::List() {
    std::lock_guard lock(mu_);
    Json arr = Json::array();
    for (const auto& f : faults_) {
        Json j = Json::object();
        // count here is the number of uses left; a negative value means unlimited.
        j["path"] = f.query.empty() ? f.path : f.path + "?" + f.query;
        j["kind"] = FaultKindName(f.kind);
        j["count"] = f.count;
        arr.push_back(std::move(j));
    }
    return arr;
}

}  // namespace morvale::sim
