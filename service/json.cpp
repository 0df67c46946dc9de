/*
 * Wraps nlohmann's ordered JSON for the control API: parsing with a nesting bound, compact dumping
 * that tolerates bad UTF-8, and typed member reads that fall back to a default.
 */
#include "service/json.h"

#include <cstdio>
#include <cstdlib>

namespace morvale::service {
namespace {

// Deeper than any request of the control API; bounds the work a hostile body can cause.
constexpr int kMaxDepth = 64;

}  // namespace

std::optional<Json> ParseJson(std::string_view text) {
    bool tooDeep = false;
    // Returning false only drops the element at hand, so the flag is checked again after the parse
    // to reject the whole text.
    const Json::parser_callback_t bound = [&](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxDepth) tooDeep = true;
        return !tooDeep;
    };
    Json value = Json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
    if (tooDeep || value.is_discarded()) return std::nullopt;
    return value;
}

// Compact output with no indent; non-ASCII characters are written as UTF-8, not escaped.
std::string DumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

const Json* MemberOf(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string TextOf(const Json& object, std::string_view key, std::string_view def) {
    const Json* v = MemberOf(object, key);
    if (v && v->is_string()) return v->get<std::string>();
    if (v && v->is_number()) {
        char buffer[64];
        // %.15g writes 3 as 3 and 0.5 as 0.5, with no trailing zeros.
        std::snprintf(buffer, sizeof buffer, "%.15g", v->get<double>());
        return buffer;
    }
    return std::string(def);
}

double NumberOf(const Json& object, std::string_view key, double def) {
    const Json* v = MemberOf(object, key);
    if (v && v->is_number()) return v->get<double>();
    if (v && v->is_string()) {
        const std::string& text = v->get_ref<const std::string&>();
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        // The whole text must be the number: "12" gives 12, while "12px" and "" give the default.
        if (!text.empty() && end == text.c_str() + text.size()) return d;
    }
    return def;
}

bool FlagOf(const Json& object, std::string_view key, bool def) {
    const Json* v = MemberOf(object, key);
    if (v && v->is_boolean()) return v->get<bool>();
    // Text members never count as flags.
    if (v && v->is_number()) return v->get<double>() != 0;
    return def;
}

}  // namespace morvale::service
