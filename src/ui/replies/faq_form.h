#pragma once

// The reply window: the shared reply library as a tree with a preview. The workbench has two of them,
// one docked beside the chat and one floating on top of every other program; exactly one is shown.
// A picked reply goes into the chat input, or, from the floating window while another program was in
// front, onto the clipboard and into that program by a simulated paste.

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faq/faq_document.h"
#include "ui/replies/paste_target.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace morvale {
class Client;
}

namespace morvale::ui {

class TFAQEditForm;

class TFAQForm : public QWidget {
    Q_OBJECT
  public:
    enum class Mode { Docked, Standalone };

    // `target` is the foreign window the standalone window pastes into (null: nothing is tracked).
    TFAQForm(Client& client, Mode mode, std::unique_ptr<PasteTarget> target = nullptr, QWidget* parent = nullptr);
    ~TFAQForm() override;

    Mode mode() const { return mode_; }
    bool standalone() const { return mode_ == Mode::Standalone; }

    // Loads the library file `path` (the downloaded library, GBK) and re-enables the refresh button.
    void ReloadFAQ(const std::string& path);
    // 0: 9 pt, 1: 10 pt, anything else 11 pt, for the tree and the preview.
    void SetFontSize(int step);
    // The reply hot key: moves the shown standalone window to the mouse cursor and raises it.
    void HotKeyPressed();
    // One step of the edge auto-hide, as run by tmrTopHide.
    void TopHideStep();

    // The new top-left corner of a window at `r` with the mouse at `p` on a screen `screenWidth` wide;
    // none when the window stays where it is.
    static std::optional<QPoint> EdgeHidePosition(const QRect& r, const QPoint& p, int screenWidth);

    // Set by the main window: a picked reply for the chat input (send flag, GBK content), and this
    // window hidden (true: show the docked window, false: show the standalone one).
    std::function<void(bool send, const std::string& content)> OnReplyPicked;
    std::function<void(bool showDocked)> OnWindowHidden;

    const std::string& libraryText() const { return text_; }
    QTreeWidget* tree() const { return tvFAQ; }
    QPlainTextEdit* preview() const { return memoMessage; }
    QToolButton* refreshButton() const { return btnRefresh; }
    TFAQEditForm* editor() const { return editor_.get(); }
    // Replaces the paste target (null: nothing is tracked, replies go to the chat input).
    void SetPasteTarget(std::unique_ptr<PasteTarget> target);
    QTimer& topHideTimer() { return tmrTopHide; }
    bool tracking() const { return tmrTrackActive.isActive(); }
    // Picks the selected reply as a double click does; `ctrl` as if Ctrl was held.
    void PickSelected(bool ctrl);

    // The filter above the tree: replies whose title or text holds it (any case) stay, with the
    // categories they are in, opened; a category whose own title holds it stays whole.
    void SetFilter(const QString& text);
    // Whether a plain double click (or Enter) asks before the reply goes out at once.
    void SetConfirmSend(bool confirm) { confirmSend_ = confirm; }
    // The question open before a reply is sent; null when none is.
    QMessageBox* sendQuestion() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QToolButton* ToolButton(const char* name, const QString& glyph, const QString& hint);
    QWidget* CreateSearchBar();
    QWidget* CreateFilter();
    bool FilterKey(QKeyEvent* key);
    bool TreeKey(QKeyEvent* key);
    // Shows the items under `item` that match; whether any is shown.
    bool FilterItem(QTreeWidgetItem* item, const QString& needle, bool parentMatches);
    void ReapplyFilter();
    QTreeWidgetItem* FirstShownReply() const;
    // The floating window takes the keyboard only while the operator types in its filter.
    void TakeKeyboard(bool take);
    // The picked reply goes out: into the chat input, or pasted into the target program.
    void Deliver(bool send, const std::string& content);
    void AskBeforeSending(const std::string& content);
    QWidget* CreateTreeAndPreview();
    void ConnectSignals();
    void BuildTree(const FAQTree& tree);
    void ShowPreview(QTreeWidgetItem* item);
    void SelectFirst();
    void btnEditClick();
    void btnRefreshClick();
    void tmrTrackActiveTimer();
    const FAQNode* NodeOf(const QTreeWidgetItem* item) const;

    Client& client_;
    const Mode mode_;
    std::unique_ptr<PasteTarget> target_;
    std::unique_ptr<TFAQEditForm> editor_;
    FAQTree library_;
    std::string text_;
    bool ctrlDown_ = false;
    bool placed_ = false;
    bool pasting_ = false;  // the target is not tracked again while a paste is typed into it
    bool awayForPaste_ = false;  // hidden to give the keyboard back for a paste (Wayland)
    bool clipboardNote_ = false;  // "已复制，按 Ctrl+V 粘贴" stays until the target changes
    const QTreeWidgetItem* lastHovered_ = nullptr;
    // The categories open before the filter was typed, opened again when it is cleared.
    std::vector<QTreeWidgetItem*> openBeforeFilter_;
    bool filtered_ = false;
    bool confirmSend_ = false;
    QPointer<QMessageBox> sendQuestion_;

    QWidget* pnlSearch = nullptr;
    QLabel* lblfaq = nullptr;
    QToolButton* btnChangeWin = nullptr;
    QToolButton* btnEdit = nullptr;
    QToolButton* btnFullExpand = nullptr;
    QToolButton* btnFullCollapse = nullptr;
    QToolButton* btnRefresh = nullptr;
    QLineEdit* edtFilter = nullptr;
    QTreeWidget* tvFAQ = nullptr;
    QSplitter* spl1 = nullptr;
    QPlainTextEdit* memoMessage = nullptr;
    QTimer tmrTrackActive;
    QTimer tmrTopHide;
    QTimer tmrBtnRefresh;
};

}  // namespace morvale::ui
