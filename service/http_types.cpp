/*
 * Looks up request headers by name, ignoring case; the first match wins.
 */
#include "service/http_types.h"

#include "core/text_utils.h"

namespace morvale::service {

std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name)) return value;
    return {};
}

}  // namespace morvale::service
