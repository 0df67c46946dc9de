#include "ui/browser/input_mime.h"

#include <QMimeData>

#include "ui/common/file_drop_target.h"

namespace morvale::ui {

InputMimeKind ClassifyInputMime(const QMimeData& mime) {
    if (!LocalFilePaths(&mime).isEmpty()) return InputMimeKind::Files;
    // A picture that comes with words (a selection of a page or a spreadsheet) is pasted as its words;
    // the picture alone is what a screenshot tool or "copy image" offers.
    const bool hasWords = mime.hasText() && !mime.text().trimmed().isEmpty();
    if (mime.hasImage() && !hasWords) return InputMimeKind::Image;
    if (mime.hasHtml()) return InputMimeKind::Html;
    if (mime.hasText()) return InputMimeKind::Text;
    return InputMimeKind::Nothing;
}

}  // namespace morvale::ui
