#include "ui/browser/edit_browser_form.h"

#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/gbk.h"
#include "ui/browser/html_sanitizer.h"
#include "ui/browser/input_mime.h"
#include "ui/browser/input_serializer.h"
#include "ui/common/file_drop_target.h"
#include "ui/common/palette_colours.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

std::string ToUtf8(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// The editing surface; it hands keys, pastes and input-method commits to its form.
class InputEdit : public QTextEdit {
  public:
    explicit InputEdit(TEditBrowserForm* form) : QTextEdit(form), form_(form) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // While an input method composes, Enter belongs to it: it neither sends nor breaks the line.
            if (composing_ || form_->HandleKeyPress(*event)) {
                event->accept();
                return;
            }
        }
        QTextEdit::keyPressEvent(event);
    }

    void keyReleaseEvent(QKeyEvent* event) override {
        QTextEdit::keyReleaseEvent(event);
        form_->CheckInputState();
    }

    void inputMethodEvent(QInputMethodEvent* event) override {
        QTextEdit::inputMethodEvent(event);
        composing_ = !event->preeditString().isEmpty();
        if (!event->commitString().isEmpty()) form_->CheckInputState();
    }

    bool canInsertFromMimeData(const QMimeData* source) const override {
        return ClassifyInputMime(*source) != InputMimeKind::Nothing;
    }

    void insertFromMimeData(const QMimeData* source) override {
        switch (ClassifyInputMime(*source)) {
            case InputMimeKind::Files:
                if (form_->OnFilesDropped) form_->OnFilesDropped(LocalFilePaths(source));
                return;
            case InputMimeKind::Image:
                if (form_->OnImagePasted) form_->OnImagePasted(qvariant_cast<QImage>(source->imageData()));
                return;
            case InputMimeKind::Html: {
                // Pictures of other hosts, local files and inline data are left out here: a reference
                // to them would reach the visitor as a broken or foreign image.
                const std::string clean =
                    SanitizeHtml(ToUtf8(source->html()), SanitizeOptions{form_->imageOrigin_});
                textCursor().insertHtml(FromUtf8(clean));
                break;
            }
            case InputMimeKind::Text:
                textCursor().insertText(source->text());
                break;
            case InputMimeKind::Nothing:
                return;
        }
        ensureCursorVisible();
        form_->CheckInputState();
    }

    // The input loads nothing: no local files, no network.
    QVariant loadResource(int, const QUrl&) override { return {}; }

  private:
    TEditBrowserForm* form_;
    bool composing_ = false;
};

TEditBrowserForm::TEditBrowserForm(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    editor_ = new InputEdit(this);
    editor_->setAccessibleName(QStringLiteral(u"输入框"));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setTabChangesFocus(true);
    // What the operator writes is shown as the visitor will see it: on a white page.
    UsePaperColours(editor_);
    layout->addWidget(editor_);
    setFocusProxy(editor_);
}

QTextEdit* TEditBrowserForm::editor() const { return editor_; }

std::string TEditBrowserForm::GetInputHtml() const {
    return ToGbk(SerializeInputHtml(*editor_->document()), GbkFallback::CharRef);
}

void TEditBrowserForm::SetInputHtml(const std::string& html) { ShowHtml(html); }

void TEditBrowserForm::AppendInputHtml(const std::string& html) { ShowHtml(GetInputHtml() + html); }

void TEditBrowserForm::ResetInput() {
    editor_->clear();
    editor_->setCurrentCharFormat(QTextCharFormat());
}

void TEditBrowserForm::SetServiceHost(const QString& serverUrl) {
    const auto origin = ParseOrigin(ToUtf8(serverUrl));
    imageOrigin_ = origin ? origin->scheme + "://" + origin->host + ":" + std::to_string(origin->port) : "";
}

void TEditBrowserForm::ShowHtml(const std::string& gbk) {
    editor_->setHtml(FromUtf8(SanitizeHtml(GbkToUtf8(gbk), SanitizeOptions{imageOrigin_})));
    editor_->moveCursor(QTextCursor::End);
}

bool TEditBrowserForm::HandleKeyPress(const QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    const bool ctrl = event.modifiers() & Qt::ControlModifier;
    const bool shift = event.modifiers() & Qt::ShiftModifier;
    const bool send = (!ctrl && sendOnEnter && !shift) || (ctrl && !sendOnEnter);
    if (send) {
        // The key is used up: no line break. The send empties the input, so the tracked state starts
        // over without a notice.
        lastHasText_ = false;
        if (OnSend) OnSend();
        return true;
    }
    if (ctrl) {
        // Ctrl+Enter that does not send breaks the paragraph like Enter.
        editor_->textCursor().insertBlock();
        editor_->ensureCursorVisible();
        return true;
    }
    return false;
}

void TEditBrowserForm::CheckInputState() {
    const bool hasText = !editor_->document()->isEmpty();
    if (hasText == lastHasText_) return;
    lastHasText_ = hasText;
    if (OnInputStateChange) OnInputStateChange(hasText);
}

}  // namespace morvale::ui
