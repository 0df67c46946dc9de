#pragma once

// JSON of the control API: objects keep their keys in insertion order, strings are UTF-8. Requests
// are read leniently (a number given as text still counts), replies are written by the library.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace morvale::service {

using Json = nlohmann::ordered_json;

// None for text that is not exactly one JSON value, or one nested deeper than a request needs.
std::optional<Json> ParseJson(std::string_view text);

// Bytes that are not UTF-8 become U+FFFD rather than failing the reply.
std::string DumpJson(const Json& value);

// The member of an object, or none (also when value is no object).
const Json* MemberOf(const Json& object, std::string_view key);

// Typed reads with a default for a missing or differently typed member: a number reads as text and
// a numeric text as a number; a number reads as a flag (non-zero is true).
std::string TextOf(const Json& object, std::string_view key, std::string_view def = "");
double NumberOf(const Json& object, std::string_view key, double def = 0);
bool FlagOf(const Json& object, std::string_view key, bool def = false);

}  // namespace morvale::service
