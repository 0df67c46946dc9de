#pragma once

// The reply editor's tree operations on a reply library, apart from any widget: adding, moving,
// deleting and drag-and-drop with their rules. The library's root stands for the editor's top node
// "快捷回复"; it carries no reply and can be neither moved nor deleted.

#include "faq/faq_document.h"

namespace morvale::ui {

class FAQEditTree {
  public:
    void Load(FAQTree tree);
    const FAQTree& tree() const { return tree_; }
    FAQNode* top() { return &tree_.root; }
    const FAQNode* top() const { return &tree_.root; }

    // "新建回复" / "新建分类": at the end of the selected category's (or the top node's) children, or
    // at the end of the selected reply's siblings. Null when nothing is selected.
    FAQNode* AddReply(FAQNode* selected);
    FAQNode* AddCategory(FAQNode* selected);

    // "上移" / "下移": swaps the node with its previous / next sibling; false when there is none.
    bool MoveUp(FAQNode* node);
    bool MoveDown(FAQNode* node);

    // "删除": the node with its subtree; never the top node.
    bool Delete(FAQNode* node);

    // Whether `dragged` may be dropped on `target`: only categories onto the top node, never onto the
    // dragged node itself or into its own subtree.
    bool CanDrop(const FAQNode* dragged, const FAQNode* target) const;
    // Onto a category or the top node: as its last child. Onto a reply: after it when the dragged node
    // stood at a smaller index among its siblings than the reply among its own, else in front of it.
    bool Drop(FAQNode* dragged, FAQNode* target);

    // Whether `node` is still part of the tree; compares addresses only, so a stale pointer is safe.
    bool Contains(const FAQNode* node) const;

    static int IndexOf(const FAQNode* node);
    // True when `node` is `ancestor` or lies below it.
    static bool IsWithin(const FAQNode* node, const FAQNode* ancestor);

  private:
    FAQNode* Add(FAQNode* selected, TFAQNodeData data);

    FAQTree tree_;
};

}  // namespace morvale::ui
