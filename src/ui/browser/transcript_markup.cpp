#include "ui/browser/transcript_markup.h"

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
           ")</span></div><div class=\"msg\">" + SanitizeHtml(Utf8(entry->body), inside) + "</div></div>";
    return out;
}

}  // namespace morvale::ui
