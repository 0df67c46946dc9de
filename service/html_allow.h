#pragma once

// Chat lines as the operator pages show them: the transcript fragments the service builds hold the
// operators' HTML and, from some visitor paths, HTML a visitor sent. Before a page shows them they
// are reduced to a few formatting tags with harmless attributes; everything else is dropped
// (script and style with their content) or escaped.

#include <functional>
#include <string>
#include <string_view>

namespace morvale::service {

// `link`, when given, says what each kept href or src becomes (the value as written in, the value to
// write out); the result is escaped for the attribute as the value would be.
using LinkRewrite = std::function<std::string(std::string_view url)>;
std::string AllowedHtml(std::string_view html, const LinkRewrite& link = {});

}  // namespace morvale::service
