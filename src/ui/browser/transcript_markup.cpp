#include "ui/browser/transcript_markup.h"

#include <QString>
#include <QUrl>
#include <optional>

#include "core/file_link.h"
#include "core/gbk.h"
#include "core/text_utils.h"
#include "session/transcript.h"

namespace morvale::ui {
namespace {

// The text colours the chat page's style sheet gives the entries (ChatHeadHtml: .inMsg blue, .outMsg
// red; notices the page's black).
constexpr uint32_t kVisitorColour = 0xFF0000;
constexpr uint32_t kOwnColour = 0x0000FF;

std::string Utf8(std::string_view gbk) { return GbkToUtf8(gbk); }

bool EndsWithNoCase(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        const char c = text[text.size() - end.size() + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != end[i]) return false;
    }
    return true;
}

// The pictures among the kept files a sanitised message links to on the service's own host, each as
// an image after the message (the view fetches it, through a link of the sign-in, and makes it a
// thumbnail). The sanitiser writes every link as <a href="...">, escaped for the attribute.
std::string KeptPictures(std::string_view sanitized, const SanitizeOptions& options) {
    const std::optional<UrlOrigin> service = ParseOrigin(options.imageOrigin);
    if (!service) return {};
    constexpr std::string_view kLink = "<a href=\"";
    std::string pictures;
    for (std::size_t at = sanitized.find(kLink); at != std::string_view::npos;
         at = sanitized.find(kLink, at)) {
        at += kLink.size();
        const std::size_t end = sanitized.find('"', at);
        if (end == std::string_view::npos) break;
        const std::string_view href = sanitized.substr(at, end - at);
        std::string url(href);
        for (std::size_t amp = url.find("&amp;"); amp != std::string::npos; amp = url.find("&amp;", amp + 1))
            url.erase(amp + 1, 4);
        const QUrl parsed = QUrl(QString::fromStdString(url));
        const std::string path = parsed.path(QUrl::FullyEncoded).toStdString();
        const bool picture = EndsWithNoCase(path, ".png") || EndsWithNoCase(path, ".jpg") ||
                             EndsWithNoCase(path, ".jpeg") || EndsWithNoCase(path, ".gif") ||
                             EndsWithNoCase(path, ".webp");
        if (picture && KeptFileId(path) && ParseOrigin(url) == service)
            pictures += "<br><img src=\"" + std::string(href) + "\">";
    }
    return pictures;
}

// The service writes the files an operator sends as paths on its own host (href='/files/<id>/<name>'):
// made whole with the service's address, they open and show as the files from visitors do.
std::string WholeFileLinks(std::string html, const std::string& serviceOrigin) {
    if (serviceOrigin.empty()) return html;
    for (const std::string_view path :
         {std::string_view("href='/files/"), std::string_view("href=\"/files/")}) {
        for (std::size_t at = html.find(path); at != std::string::npos;
             at = html.find(path, at + path.size())) {
            html.insert(at + 6, serviceOrigin);
            at += serviceOrigin.size();
        }
    }
    return html;
}

}  // namespace

std::string SanitizeTranscriptPiece(std::string_view gbk, const SanitizeOptions& options) {
    const std::optional<TranscriptEntry> entry = ParseTranscriptEntry(gbk);
    if (!entry) return SanitizeHtml(Utf8(gbk), options);
    SanitizeOptions inside = options;
    std::string out;
    if (entry->kind == TranscriptEntry::Notice) {
        static const std::string kNoticeMark = Utf8("【通知】");
        out = "<div class=\"evtMsg\"><br>" + kNoticeMark + SanitizeHtml(Utf8(entry->body), inside);
        if (!entry->time.empty()) out += " <span class=\"createTime\">(" + XmlEscapeText(entry->time) + ")</span>";
        out += "<br></div>";
        return out;
    }
    const bool visitor = entry->kind == TranscriptEntry::VisitorMessage;
    inside.textColour = visitor ? kVisitorColour : kOwnColour;
    static const std::string kSaid = Utf8("说：");
    out = visitor ? "<div class=\"outMsg\">" : "<div class=\"inMsg\">";
    out += "<div class=\"titleTag\"><span class=\"nameTag\">" + SanitizeHtml(Utf8(entry->name), inside) +
           "</span>" + kSaid + "<span class=\"createTime\">(" + XmlEscapeText(entry->time) +
           ")</span></div><div class=\"msg\">";
    const std::string body = SanitizeHtml(WholeFileLinks(Utf8(entry->body), options.imageOrigin), inside);
    out += body + KeptPictures(body, options) + "</div></div>";
    return out;
}

}  // namespace morvale::ui
