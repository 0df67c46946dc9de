#include "cli/json_line.h"

#include <cmath>

#include "core/gbk.h"

namespace morvale::cli {

JsonLine& JsonLine::Text(std::string_view key, std::string_view gbk) {
    Member(key) = GbkToUtf8(gbk);
    return *this;
}

JsonLine& JsonLine::Int(std::string_view key, std::int64_t value) {
    Member(key) = value;
    return *this;
}

JsonLine& JsonLine::Number(std::string_view key, double value) {
    constexpr double kExactInteger = 9007199254740992.0;  // 2^53: every integer up to it is exact
    if (!std::isfinite(value)) {
        Member(key) = nullptr;
    } else if (std::trunc(value) == value && std::fabs(value) <= kExactInteger) {
        // A day count or a size: as a whole number, not "25570.0".
        Member(key) = static_cast<std::int64_t>(value);
    } else {
        Member(key) = value;  // the shortest text that reads back as the same double
    }
    return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
    Member(key) = value;
    return *this;
}

JsonLine& JsonLine::Null(std::string_view key) {
    Member(key) = nullptr;
    return *this;
}

JsonLine& JsonLine::Object(std::string_view key, const JsonLine& value) {
    Member(key) = value.object_;
    return *this;
}

JsonLine& JsonLine::Array(std::string_view key, const std::vector<JsonLine>& items) {
    auto& array = Member(key) = nlohmann::ordered_json::array();
    for (const JsonLine& item : items) array.push_back(item.object_);
    return *this;
}

JsonLine& JsonLine::TextArray(std::string_view key, const std::vector<std::string>& gbkItems) {
    auto& array = Member(key) = nlohmann::ordered_json::array();
    for (const std::string& item : gbkItems) array.push_back(GbkToUtf8(item));
    return *this;
}

std::string JsonLine::Str() const {
    std::string line = object_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // DEL is written escaped like the other control characters, so a terminal showing the line
    // never receives it raw; the byte occurs in UTF-8 only as itself, so it can be swapped in place.
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        if (c == '\x7f') {
            out += "\\u007f";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace morvale::cli
