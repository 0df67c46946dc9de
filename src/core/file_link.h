#pragma once

// The address of a file kept by the service (what a visitor or an operator sent in a chat, under
// "/files/<id>/<name>") for a browser that holds no sign-in: the workbench opens such a file in the
// desktop's browser, which must never see the sign-in's id. The link's query names the operator, when
// it ends and a MAC keyed with the operator's sign-in id; the service, which knows the id, checks it.
// A link dies at its end or with the sign-in, whichever comes first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvale {

// How long a link the workbench makes lasts, and the longest the service accepts.
inline constexpr std::int64_t kFileLinkSeconds = 3600;
inline constexpr std::int64_t kFileLinkLongestSeconds = 24 * 3600;

// The kept file's id in a path "/files/<id>/<name>" (or "/files/<id>"), none for any other path.
std::optional<std::string> KeptFileId(std::string_view path);

// The MAC of a link to file `fileId` that lasts until `expires` (Unix seconds): lower-case hex.
std::string FileLinkMac(std::string_view fileId, std::string_view sessionId, std::int64_t expires);

// "op=<opid>&exp=<expires>&sig=<mac>", the query of such a link.
std::string FileLinkQuery(std::string_view fileId, std::string_view opid, std::string_view sessionId,
                          std::int64_t expires);

// A kept file's address as written in a chat line ("/files/<id>/<name>", or that path on an http or
// https host) with the query of such a link; any other address, or one with a query, as it is.
std::string WithFileLinkQuery(std::string_view url, std::string_view opid, std::string_view sessionId,
                              std::int64_t expires);

// Whether `sig` is the MAC of that file, sign-in and end, compared in constant time.
bool FileLinkMacValid(std::string_view fileId, std::string_view sessionId, std::int64_t expires,
                      std::string_view sig);

}  // namespace morvale
