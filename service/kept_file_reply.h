#pragma once

// How a kept file (what a visitor or an operator sent in a chat) goes out to a browser, the same on
// every route that serves one: under its real name, with its type read from its first bytes (never
// from the name a sender chose), shown in place when it is a picture or a PDF and saved otherwise,
// and fenced off from the service's origin (no sniffing; a sandbox without scripts for all but PDFs).

#include <string>
#include <string_view>

#include "service/http_types.h"

namespace morvale::service {

// "/files/<id>/<name>": the name percent-encoded, quotes and markup included, so that the path is safe
// inside any HTML attribute, quoted either way.
std::string KeptFilePath(std::string_view id, std::string_view name);

// "image/png", "image/jpeg", "image/gif", "image/webp" or "application/pdf" when the bytes start as
// one of those does; empty for anything else.
std::string SniffedFileType(std::string_view bytes);

// The Content-Disposition of a file of that name (UTF-8): the name in filename*=UTF-8''... and an
// ASCII stand-in in filename="..." for old clients.
std::string ContentDisposition(bool inlined, std::string_view utf8Name);

// The whole answer: status 200, the bytes, the type, the name and the fence.
HttpReply KeptFileReply(std::string_view utf8Name, std::string bytes);

}  // namespace morvale::service
