#pragma once

// The reply editor ("整理快捷回复") of an administrator: the whole library as a tree under one top
// node, the caption and text of the selected node, and saving, which uploads the rebuilt document to
// the service for every operator of the site.

#include <QWidget>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "faq/faq_files.h"
#include "session/callback.h"
#include "ui/replies/faq_edit_tree.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace morvale {
class Client;
}

namespace morvale::ui {

class TFAQEditForm : public QWidget, public ClientListener {
    Q_OBJECT
  public:
    explicit TFAQEditForm(Client& client, QWidget* parent = nullptr);
    ~TFAQEditForm() override;

    // Rebuilds the tree from the library text (GBK) and leaves the saving state.
    void ReloadFAQ(const std::string& text);
    void OnClientCallback(const CallbackInfo& info) override;
    void ShowCentredOn(QWidget* owner);

    // The tree operations behind the buttons and drag and drop, and the node the tree shows selected.
    FAQEditTree& model() { return tree_; }
    FAQNode* selectedNode() const;
    // Moves `dragged` onto `target` as a drop does; false when the drop is refused.
    bool DropNode(FAQNode* dragged, FAQNode* target);
    bool saving() const;
    const std::string& uploadPath() const { return uploadFile_.path(); }

    QTreeWidget* tree() const { return tvFAQ; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QToolButton* ToolButton(const char* name, const QString& caption);
    QWidget* CreateToolBar();
    QWidget* CreateTreeAndDetails();
    QWidget* CreateBottomBar();
    void ConnectSignals();
    // Shows the tree again after a change of its shape, keeping which categories are open.
    void Rebuild(FAQNode* select);
    void SelectionChanged();
    void AtRest();
    void btnDelClick();
    void btnSaveClick();

    Client& client_;
    FAQEditTree tree_;
    FAQUploadFile uploadFile_;
    std::unordered_map<const FAQNode*, QTreeWidgetItem*> items_;
    std::unordered_set<const FAQNode*> expanded_;
    // Bumped by each reload, so a delete question asked about an older tree is not answered on a new one.
    unsigned generation_ = 0;

    QWidget* pnlTop = nullptr;
    QToolButton* btnAddItem = nullptr;
    QToolButton* btnAddCategory = nullptr;
    QToolButton* btnUp = nullptr;
    QToolButton* btnDown = nullptr;
    QToolButton* btnDel = nullptr;
    QTreeWidget* tvFAQ = nullptr;
    QSplitter* spl1 = nullptr;
    QLabel* lblTitle = nullptr;
    QLineEdit* edtName = nullptr;
    QLabel* lblContent = nullptr;
    QPlainTextEdit* mmoContent = nullptr;
    QLabel* lbl_status = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnSave = nullptr;
};

}  // namespace morvale::ui
