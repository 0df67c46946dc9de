#include "ui/browser/sanitizer_links.h"

#include <QString>
#include <QUrl>
#include <algorithm>

#include "core/web_links.h"
#include "ui/browser/html_sanitizer.h"
#include "ui/browser/sanitizer_text.h"

namespace morvale::ui {
namespace sanitizer {

std::optional<std::string> CleanUrl(std::string_view raw) {
    std::string url;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') url += c;
    std::string_view v = url;
    while (!v.empty() && static_cast<unsigned char>(v.front()) <= 0x20) v.remove_prefix(1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
    if (v.empty() || HasControl(v)) return std::nullopt;
    return std::string(v);
}

void AppendLinkedText(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    for (const WebAddress& address : FindWebAddresses(text)) {
        const std::string_view shown = text.substr(address.begin, address.end - address.begin);
        const std::optional<std::string> link = OpenableLink(DecodeEntities(address.href));
        AppendEscaped(out, text.substr(pos, address.begin - pos), false);
        if (link) {
            out += "<a href=\"";
            AppendEscaped(out, *link, true);
            out += "\">";
            AppendEscaped(out, shown, false);
            out += "</a>";
        } else {
            AppendEscaped(out, shown, false);
        }
        pos = address.end;
    }
    if (pos < text.size()) AppendEscaped(out, text.substr(pos), false);
}

}  // namespace sanitizer

using sanitizer::CleanUrl;
using sanitizer::StartsWithNoCase;

namespace {

// The URL parsed, when it is an http or https URL with a host, no user part and a usable port.
std::optional<QUrl> ParseWebUrl(std::string_view url) {
    QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https")) return std::nullopt;
    // Strict parsing already refuses blanks, controls, backslashes and escapes in the host; a user part
    // (even an empty one) would let a link show one host and open another.
    if (parsed.host(QUrl::FullyEncoded).isEmpty() || parsed.authority(QUrl::FullyEncoded).contains(u'@') ||
        parsed.port() == 0)
        return std::nullopt;
    return parsed;
}

}  // namespace

std::optional<UrlOrigin> ParseOrigin(std::string_view url) {
    const std::optional<QUrl> parsed = ParseWebUrl(url);
    if (!parsed) return std::nullopt;
    const QString scheme = parsed->scheme();
    QString host = parsed->host(QUrl::FullyEncoded);
    if (host.endsWith(u'.')) host.chop(1);
    if (host.contains(u':')) host = u'[' + host + u']';  // an IPv6 address, written as in the URL
    UrlOrigin o;
    o.scheme = scheme.toStdString();
    o.host = host.toStdString();
    o.port = parsed->port(scheme == u"https" ? 443 : 80);
    return o;
}

std::optional<std::string> OpenableLink(std::string_view url) {
    auto cleaned = CleanUrl(url);
    if (!cleaned) return std::nullopt;
    if (StartsWithNoCase(*cleaned, "mailto:")) {
        // Only the address: the headers after "?" (attach=, body=, cc=) would have the mail program do
        // more than start a message to it.
        cleaned->erase(std::min(cleaned->find('?'), cleaned->size()));
        return cleaned;
    }
    // The scheme is what comes before the first ":" of a cleaned URL, so relative links and other
    // schemes are refused without the cost of the URL parser.
    if (!StartsWithNoCase(*cleaned, "http:") && !StartsWithNoCase(*cleaned, "https:")) return std::nullopt;
    if (ParseWebUrl(*cleaned)) return cleaned;
    return std::nullopt;
}

}  // namespace morvale::ui
