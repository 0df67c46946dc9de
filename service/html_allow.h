#pragma once

// Chat lines as the operator pages show them: the transcript fragments the service builds hold the
// operators' HTML and, from some visitor paths, HTML a visitor sent. Before a page shows them they
// are reduced to a few formatting tags with harmless attributes; everything else is dropped
// (script and style with their content) or escaped.

#include <string>
#include <string_view>

namespace morvale::service {

std::string AllowedHtml(std::string_view html);

}  // namespace morvale::service
