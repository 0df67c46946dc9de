/*
 * Turns the message input's document into compact upper-case HTML: each block becomes a P, each
 * fragment's character format becomes nested A, FONT, STRONG, EM and U tags, and images are
 * written only when their URL has an http or https origin. Formatting builds the opening and
 * closing markup for one format. SerializeInputHtml walks blocks and fragments, keeps a run open
 * while the next fragment needs the same markup, and escapes the text so that spaces keep their
 * width. An empty document gives an empty string.
 */
#include "ui/browser/input_serializer.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <algorithm>

#include "ui/browser/html_sanitizer.h"

namespace morvale::ui {
namespace {

void AppendAttr(QString& out, const char* name, const QString& value) {
    out += QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"") + value.toHtmlEscaped() +
           QLatin1Char('"');
}

// An image needs only a parseable http or https origin, whatever its host; a link must be one
// OpenableLink accepts (http, https or mailto).
bool IsAllowedUrl(const QString& url, bool image) {
    const QByteArray utf8 = url.toUtf8();
    const std::string_view view(utf8.constData(), static_cast<size_t>(utf8.size()));
    return image ? ParseOrigin(view).has_value() : OpenableLink(view).has_value();
}

// HTML font sizes 1..7 for a point size, by the steps browsers use.
int HtmlFontSize(qreal points) {
    // Each bound is inclusive: 11pt gives 3, 16pt gives 5 and 30pt gives 7.
    if (points <= 8) return 1;
    if (points <= 10) return 2;
    if (points <= 12) return 3;
    if (points <= 14) return 4;
    if (points <= 18) return 5;
    if (points <= 24) return 6;
    return 7;
}

struct Run {
    QString open;
    QString close;
};

Run Formatting(const QTextCharFormat& f) {
    Run run;
    QString font;
    const bool anchor = f.isAnchor() && IsAllowedUrl(f.anchorHref(), false);
    // Links carry the palette's colour and underline on their own; those are not the writer's.
    if (!anchor && f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        AppendAttr(font, "color", f.foreground().color().name());
    // The adjustment is relative, so adding 3 makes 0 the HTML default size 3; an adjustment of 2
    // gives 5, and one of 6 is clamped to 7.
    if (f.hasProperty(QTextFormat::FontSizeAdjustment))
        AppendAttr(font, "size", QString::number(std::clamp(f.intProperty(QTextFormat::FontSizeAdjustment) + 3, 1, 7)));
    else if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0)
        AppendAttr(font, "size", QString::number(HtmlFontSize(f.fontPointSize())));
    if (f.hasProperty(QTextFormat::FontFamilies)) {
        const QStringList families = f.fontFamilies().toStringList();
        if (!families.isEmpty() && !families.first().isEmpty()) AppendAttr(font, "face", families.first());
    }
    // Prepending reverses the order, so tags close inside out: A, FONT and STRONG open as written
    // and close as </STRONG></FONT></A>.
    QStringList closes;
    if (anchor) {
        QString a = QStringLiteral("<A");
        AppendAttr(a, "href", f.anchorHref());
        run.open += a + QLatin1Char('>');
        closes.prepend(QStringLiteral("</A>"));
    }
    if (!font.isEmpty()) {
        run.open += QStringLiteral("<FONT") + font + QLatin1Char('>');
        closes.prepend(QStringLiteral("</FONT>"));
    }
    // Weights from DemiBold up count as bold.
    if (f.hasProperty(QTextFormat::FontWeight) && f.fontWeight() >= QFont::DemiBold) {
        run.open += QStringLiteral("<STRONG>");
        closes.prepend(QStringLiteral("</STRONG>"));
    }
    if (f.fontItalic()) {
        run.open += QStringLiteral("<EM>");
        closes.prepend(QStringLiteral("</EM>"));
    }
    // A kept link's underline comes from the palette, not the writer, so it is not written.
    if (f.fontUnderline() && !anchor) {
        run.open += QStringLiteral("<U>");
        closes.prepend(QStringLiteral("</U>"));
    }
    run.close = closes.join(QString());
    return run;
}

}  // namespace

QString SerializeInputHtml(const QTextDocument& document) {
    if (document.isEmpty()) return {};
    QString out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        out += QStringLiteral("<P>");
        // Spaces that HTML would fold (leading, repeated, trailing) keep their width as &nbsp;.
        bool afterSpace = true;
        bool wroteAny = false;
        // Fragments that differ only in what is not written (a link that is not kept, say) share one
        // run of markup rather than closing and opening the same tags between them.
        Run open;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                // The image ends the open run and resets it, so the IMG sits outside any
                // formatting and the next fragment opens its tags again. An image whose URL is
                // refused is left out without a trace.
                out += open.close;
                open = {};
                const QString src = format.toImageFormat().name();
                if (IsAllowedUrl(src, true)) {
                    out += QStringLiteral("<IMG");
                    AppendAttr(out, "src", src);
                    out += QLatin1Char('>');
                    wroteAny = true;
                    afterSpace = false;
                }
                continue;
            }
            const Run run = Formatting(format);
            // Equal opening markup always comes with equal closing markup, so comparing the
            // openings is enough.
            if (run.open != open.open) {
                out += open.close + run.open;
                open = run;
            }
            const QString text = fragment.text();
            auto next = it;
            ++next;
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i);
                // A space at the very end of the block would be dropped by HTML. For "a  b " the
                // output is "a &nbsp;b&nbsp;".
                const bool lastOfBlock = i + 1 == text.size() && next.atEnd();
                switch (c.unicode()) {
                    case '&': out += QStringLiteral("&amp;"); break;
                    case '<': out += QStringLiteral("&lt;"); break;
                    case '>': out += QStringLiteral("&gt;"); break;
                    case '"': out += QStringLiteral("&quot;"); break;
                    case 0x00A0: out += QStringLiteral("&nbsp;"); break;
                    // U+2028 is the line break inside a block; it counts like a space, so a space
                    // after it stays visible.
                    case 0x2028: out += QStringLiteral("<BR>"); break;
                    case ' ': out += (afterSpace || lastOfBlock) ? QStringLiteral("&nbsp;") : QStringLiteral(" "); break;
                    default: out += c;
                }
                afterSpace = c == QLatin1Char(' ') || c.unicode() == 0x2028;
            }
            wroteAny = wroteAny || !text.isEmpty();
        }
        out += open.close;
        // A block with no text or kept image still writes &nbsp;, so a blank line is kept.
        if (!wroteAny) out += QStringLiteral("&nbsp;");
        out += QStringLiteral("</P>");
    }
    return out;
}

}  // namespace morvale::ui
