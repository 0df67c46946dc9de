/*
 * Validates and normalises the values the admin commands take: site IDs, logins, operator names,
 * passwords, browser origins, public URLs and --listen addresses. Each public check returns a
 * Checked that holds either the accepted, normalised text or an error message for the user.
 * Operator names and passwords come back as GBK (GB18030) bytes, and they are accepted only when
 * those bytes convert back to the same UTF-8. Origins and public URLs share ParseAuthority, which
 * lowercases scheme and host, rewrites IPv6 literals in canonical form and drops default ports, so
 * equal origins compare as equal strings.
 */
#include "server/admin_input.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "core/gbk.h"

namespace morvale::server {
namespace {

// Tests only ASCII ranges, so the bytes of a UTF-8 sequence never count as letters.
bool AsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A failed Checked: no value, only the message.
template <class T>
Checked<T> Bad(std::string error) {
    return {std::nullopt, std::move(error)};
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Shared by site IDs and logins: 1 to 32 bytes, the first an ASCII letter or digit, the rest
// letters, digits or a character from `extra`. With extra ".-_@", "a.b@c" passes, while ".ab"
// fails on its first character.
Checked<std::string> CheckIdentifier(std::string_view what, std::string_view text, std::string_view extra) {
    if (text.empty() || text.size() > 32)
        return Bad<std::string>(std::string(what) + " " + Quoted(text) + " must be 1 to 32 characters long");
    if (!AsciiAlnum(text[0]))
        return Bad<std::string>(std::string(what) + " " + Quoted(text) +
                                " must start with a letter or a digit");
    for (char c : text) {
        if (!AsciiAlnum(c) && extra.find(c) == std::string_view::npos) {
            return Bad<std::string>(std::string(what) + " " + Quoted(text) +
                                    " may hold only letters, digits and " + std::string(extra));
        }
    }
    return {std::string(text), {}};
}

// The UTF-8 text's characters: their count, or none when it is no valid UTF-8 or holds a control
// character.
std::optional<std::size_t> PrintableCharacters(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A continuation byte or a byte from 0xF8 up yields 0 and rejects the text.
        // For example, 0xE4 >> 4 is 0xE, so it starts a 3-byte character.
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        // Rejects a sequence cut off at the end of the text before its continuation bytes are
        // read.
        if (length == 0 || i + length > utf8.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) return std::nullopt;
        }
        // Only a one-byte character can be a C0 control or DEL, so the lead byte alone decides
        // those.
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        // C1 controls (U+0080..U+009F)
        if (c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) return std::nullopt;
        i += length;
        ++count;
    }
    return count;
}

// The GBK (GB18030) bytes of the text, or none when one of its characters has none.
std::optional<std::string> ToGbk(std::string_view utf8) {
    // A character without a GBK form becomes '?' under this fallback, so the round trip no longer
    // matches and the text is refused. A literal '?' in the input survives both ways.
    std::string gbk = Utf8ToGbk(utf8, GbkFallback::Question);
    if (GbkToUtf8(gbk) != utf8) return std::nullopt;
    return gbk;
}

// At most 253 bytes, with labels of 1 to 63 letters, digits or hyphens, none starting or ending
// with a hyphen.
bool ValidDnsName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t label = 0;
    // Runs one past the end so the last label is checked like the others. An empty label (as in
    // "a..b", or a leading or trailing dot) fails on label == 0 before host[i - 1] is read.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-') return false;
            label = 0;
        } else if (AsciiAlnum(host[i]) || host[i] == '-') {
            ++label;
        } else {
            return false;
        }
    }
    return true;
}

// The parts of an origin after checking, with scheme and DNS host already lowercased.
struct Authority {
    std::string scheme, host;  // host with brackets for IPv6
    int port = 0;              // 0: the scheme's default
};

// scheme://host[:port] at the start of `text`; the rest (from the first "/", "?" or "#") in `rest`.
Checked<Authority> ParseAuthority(std::string_view text, std::string_view& rest) {
    const std::size_t sep = text.find("://");
    if (sep == std::string_view::npos)
        return Bad<Authority>(Quoted(text) + " needs a scheme: http://HOST or https://HOST");
    Authority a;
    a.scheme = Lower(text.substr(0, sep));
    if (a.scheme != "http" && a.scheme != "https")
        return Bad<Authority>(Quoted(text) + ": the scheme must be http or https");
    std::string_view after = text.substr(sep + 3);
    // `rest` starts at the first "/", "?" or "#"; when there is none, it stays empty.
    const std::size_t end = after.find_first_of("/?#");
    std::string_view hostPort = after.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
    // An '@' anywhere in the authority is refused, so user information never reaches an origin.
    if (hostPort.find('@') != std::string_view::npos)
        return Bad<Authority>(Quoted(text) + ": no user name or password in the address");

    std::string_view portText;
    if (!hostPort.empty() && hostPort[0] == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos) return Bad<Authority>(Quoted(text) + ": unclosed [ in the host");
        const std::string inner(hostPort.substr(1, close - 1));
        in6_addr addr{};
        if (inet_pton(AF_INET6, inner.c_str(), &addr) != 1)
            return Bad<Authority>(Quoted(text) + ": " + Quoted(inner) + " is no IPv6 address");
        char canonical[INET6_ADDRSTRLEN];
        // Writes the canonical text, so "[0:0:0:0:0:0:0:1]" and "[::1]" give the same host.
        inet_ntop(AF_INET6, &addr, canonical, sizeof canonical);
        a.host = "[" + std::string(canonical) + "]";
        const std::string_view tail = hostPort.substr(close + 1);
        if (!tail.empty() && tail[0] != ':')
            return Bad<Authority>(Quoted(text) + ": unexpected text after ]");
        if (!tail.empty()) portText = tail.substr(1);
        if (!tail.empty() && portText.empty())
            return Bad<Authority>(Quoted(text) + ": a port number after :");
    } else {
        // A host without brackets cannot hold ':', so the last colon begins the port. With no
        // colon, substr(0, npos) below takes the whole text as the host.
        const std::size_t colon = hostPort.rfind(':');
        if (colon != std::string_view::npos) {
            portText = hostPort.substr(colon + 1);
            if (portText.empty()) return Bad<Authority>(Quoted(text) + ": a port number after :");
        }
        a.host = Lower(hostPort.substr(0, colon));
        if (a.host.empty()) return Bad<Authority>(Quoted(text) + " names no host");
        if (!ValidDnsName(a.host)) {
            // A non-ASCII host hints at an internationalised name, so the message asks for its
            // xn-- form.
            const bool ascii = std::all_of(a.host.begin(), a.host.end(),
                                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            return Bad<Authority>(
                Quoted(text) + ": " + Quoted(a.host) +
                (ascii ? " is no host name" : " is no host name (give it in its xn-- form)"));
        }
    }
    if (!portText.empty()) {
        // Capping at five digits keeps std::stoi from overflowing. "99999" passes here and then
        // fails the range check.
        if (portText.size() > 5 ||
            !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return Bad<Authority>(Quoted(text) + ": the port must be a number from 1 to 65535");
        a.port = std::stoi(std::string(portText));
        if (a.port < 1 || a.port > 65535)
            return Bad<Authority>(Quoted(text) + ": the port must be a number from 1 to 65535");
        if ((a.scheme == "http" && a.port == 80) || (a.scheme == "https" && a.port == 443)) a.port = 0;
    }
    return {a, {}};
}

// Port 0 stands for the scheme's default and is left out of the text.
std::string Origin(const Authority& a) {
    return a.scheme + "://" + a.host + (a.port != 0 ? ":" + std::to_string(a.port) : std::string());
}

}  // namespace

Checked<std::string> CheckSiteId(std::string_view site) { return CheckIdentifier("site ID", site, "-_"); }

Checked<std::string> CheckLogin(std::string_view login) { return CheckIdentifier("login", login, ".-_@"); }

// The length limit counts characters, not bytes. The value returned is the GBK bytes, not the
// UTF-8.
Checked<std::string> CheckOperatorName(std::string_view utf8) {
    const std::optional<std::size_t> length = PrintableCharacters(utf8);
    if (!length) return Bad<std::string>("the name must be UTF-8 text without control characters");
    if (*length == 0 || *length > 32) return Bad<std::string>("the name must be 1 to 32 characters long");
    std::optional<std::string> gbk = ToGbk(utf8);
    if (!gbk) return Bad<std::string>("the name holds a character the workbench cannot show (not in GB18030)");
    return {std::move(gbk), {}};
}

// Length is measured on the GBK bytes. Eight ASCII characters are 8 bytes, while a common Chinese
// character takes 2 bytes, so four of them reach the minimum.
Checked<std::string> CheckPassword(std::string_view utf8) {
    if (!PrintableCharacters(utf8))
        return Bad<std::string>("the password must be UTF-8 text without control characters");
    std::optional<std::string> gbk = ToGbk(utf8);
    if (!gbk)
        return Bad<std::string>("the password holds a character the workbench cannot send (not in GB18030)");
    if (gbk->size() < 8) return Bad<std::string>("the password must be at least 8 characters long");
    if (gbk->size() > 256) return Bad<std::string>("the password must be at most 256 bytes long");
    return {std::move(gbk), {}};
}

Checked<std::string> NormaliseOrigin(std::string_view origin) {
    std::string_view rest;
    const Checked<Authority> a = ParseAuthority(origin, rest);
    if (!a) return Bad<std::string>(a.error);
    if (!rest.empty() && rest != "/")
        return Bad<std::string>(Quoted(origin) +
                                ": an origin is scheme://host[:port], without a path or query");
    return {Origin(*a.value), {}};
}

Checked<std::string> NormalisePublicUrl(std::string_view url) {
    std::string_view path;
    const Checked<Authority> a = ParseAuthority(url, path);
    if (!a) return Bad<std::string>(a.error);
    // The path goes into HTML attributes and URLs as it is: only characters that need no escaping.
    for (char c : path) {
        const bool ok = AsciiAlnum(c) || std::string_view("/-._~%").find(c) != std::string_view::npos;
        if (!ok) {
            return Bad<std::string>(Quoted(url) + ": the path may hold only letters, digits and / - . _ ~ %" +
                                    (c == '?' || c == '#' ? " (no query or fragment)" : ""));
        }
    }
    std::string trimmed(path);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    // '?' and '#' were refused above, so the path starts with '/'. Every . or .. segment therefore
    // matches one of these patterns, including "/.." at the end.
    if (trimmed.find("/./") != std::string::npos || trimmed.find("/../") != std::string::npos ||
        trimmed.ends_with("/.") || trimmed.ends_with("/.."))
        return Bad<std::string>(Quoted(url) + ": no . or .. in the path");
    return {Origin(*a.value) + trimmed, {}};
}

// Unlike origins, port 0 is allowed, an IPv6 host is kept without brackets, and a host may also be
// a dotted IPv4 address.
Checked<ListenAddress> ParseListen(std::string_view text) {
    ListenAddress out;
    std::string_view portText;
    if (!text.empty() && text[0] == '[') {
        // Requires "]:" directly, so a bracketed address without a port is refused.
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos)
            return Bad<ListenAddress>("--listen needs HOST:PORT or [IPV6]:PORT");
        out.host = std::string(text.substr(1, close - 1));
        in6_addr addr{};
        if (inet_pton(AF_INET6, out.host.c_str(), &addr) != 1)
            return Bad<ListenAddress>("--listen: " + Quoted(out.host) + " is no IPv6 address");
        portText = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        // colon == 0 refuses an empty host such as ":8080".
        if (colon == std::string_view::npos || colon == 0)
            return Bad<ListenAddress>("--listen needs HOST:PORT or [IPV6]:PORT");
        out.host = Lower(text.substr(0, colon));
        in_addr addr{};
        // The host passes if it is either an IPv4 address or a valid DNS name.
        if (inet_pton(AF_INET, out.host.c_str(), &addr) != 1 && !ValidDnsName(out.host))
            return Bad<ListenAddress>("--listen: " + Quoted(out.host) + " is no address or host name");
        portText = text.substr(colon + 1);
    }
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Bad<ListenAddress>("--listen: the port must be a number from 0 to 65535");
    out.port = std::stoi(std::string(portText));
    // The five-digit check above keeps std::stoi in range, so only values from 65536 to 99999 fail
    // here.
    if (out.port > 65535) return Bad<ListenAddress>("--listen: the port must be a number from 0 to 65535");
    return {out, {}};
}

}  // namespace morvale::server
