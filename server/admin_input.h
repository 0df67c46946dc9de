#pragma once

// What an administrator types on morvale-server's command line, checked and brought to the one form
// the store keeps: site IDs and logins (they end up in URLs, file names and the protocol's fields),
// display names (kept in GBK, as the protocol carries them), the origins of the pages that may embed
// the widget, the service's public address and the address it listens on. Each check returns the
// value or says plainly what is wrong with it.

#include <optional>
#include <string>
#include <string_view>

namespace morvale::server {

// A checked value, or why there is none (one sentence, UTF-8).
template <class T>
struct Checked {
    std::optional<T> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

// 1 to 32 of A-Z a-z 0-9 - _, starting with a letter or a digit.
Checked<std::string> CheckSiteId(std::string_view site);
// 1 to 32 of A-Z a-z 0-9 . - _ @, starting with a letter or a digit.
Checked<std::string> CheckLogin(std::string_view login);
// A display name typed in UTF-8: 1 to 32 characters, no control characters, each one GBK can hold;
// the value is its GBK bytes.
Checked<std::string> CheckOperatorName(std::string_view utf8);
// A password typed in UTF-8: 8 to 256 bytes once in GBK (the bytes the workbench sends and the hash
// is made of), no control characters, each character one GBK can hold; the value is the GBK bytes.
Checked<std::string> CheckPassword(std::string_view utf8);

// scheme://host[:port] with scheme http or https and no path, query, user or fragment (a trailing
// "/" is dropped). The value is lower-cased and without the scheme's default port:
// "HTTPS://Shop.Example:443/" -> "https://shop.example". Hosts are names, IPv4 or [IPv6] addresses.
Checked<std::string> NormaliseOrigin(std::string_view origin);
// Where browsers and the workbench reach the service: an origin as above, optionally followed by
// the path a reverse proxy serves it under ("https://example.com/chat"); no query or fragment, no
// trailing "/".
Checked<std::string> NormalisePublicUrl(std::string_view url);

struct ListenAddress {
    std::string host;  // an IPv6 address without its brackets
    int port = 0;      // 0: any free port
};
// HOST:PORT, [IPV6]:PORT.
Checked<ListenAddress> ParseListen(std::string_view text);

}  // namespace morvale::server
