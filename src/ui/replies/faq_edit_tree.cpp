/*
 * Editing rules for the reply library held in tree_: adding, reordering, deleting and
 * drag-and-drop moves of FAQNode objects under one top node. Moves take the owning unique_ptr out
 * and insert it elsewhere, so a moved node keeps its address and callers may hold FAQNode pointers
 * across changes; Contains and IsWithin let them check such a pointer first.
 */
#include "ui/replies/faq_edit_tree.h"

#include <algorithm>
#include <utility>

namespace morvale::ui {
namespace {

std::vector<std::unique_ptr<FAQNode>>& SiblingsOf(FAQNode* node) { return node->parent->children; }

// Takes the node out of its parent, keeping its address (and its subtree's).
std::unique_ptr<FAQNode> Detach(FAQNode* node) {
    auto& siblings = SiblingsOf(node);
    const auto it = siblings.begin() + FAQEditTree::IndexOf(node);
    std::unique_ptr<FAQNode> owned = std::move(*it);
    siblings.erase(it);
    owned->parent = nullptr;
    return owned;
}

// An index past the end is clamped, so it appends.
void InsertAt(FAQNode* parent, std::size_t index, std::unique_ptr<FAQNode> node) {
    node->parent = parent;
    index = std::min(index, parent->children.size());
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
}

}  // namespace

void FAQEditTree::Load(FAQTree tree) {
    tree_ = std::move(tree);
}

// -1 for null, for a node without a parent, and for one its parent does not list.
int FAQEditTree::IndexOf(const FAQNode* node) {
    if (node == nullptr || node->parent == nullptr) return -1;
    const auto& siblings = node->parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node) return static_cast<int>(i);
    return -1;
}

// Compares addresses only, so it can be asked about a pointer to a deleted node.
bool FAQEditTree::Contains(const FAQNode* node) const {
    std::vector<const FAQNode*> pending{top()};
    while (!pending.empty()) {
        const FAQNode* at = pending.back();
        pending.pop_back();
        if (at == node) return true;
        for (const auto& child : at->children) pending.push_back(child.get());
    }
    return false;
}

// True when ancestor is node itself or on its parent chain.
bool FAQEditTree::IsWithin(const FAQNode* node, const FAQNode* ancestor) {
    for (; node != nullptr; node = node->parent)
        if (node == ancestor) return true;
    return false;
}

// A selected category or the top node gets the new node as a child; a selected reply gets it as a
// sibling under its own parent.
FAQNode* FAQEditTree::Add(FAQNode* selected, TFAQNodeData data) {
    if (selected == nullptr) return nullptr;
    FAQNode* parent = selected;
    if (selected != top() && selected->data.kind == kFAQReply) parent = selected->parent;
    return &parent->AddChild(std::move(data));
}

FAQNode* FAQEditTree::AddReply(FAQNode* selected) {
    return Add(selected, {kFAQReply, "新建快捷回复", "请添加内容"});
}

FAQNode* FAQEditTree::AddCategory(FAQNode* selected) { return Add(selected, {kFAQCategory, "新建分类", {}}); }

bool FAQEditTree::MoveUp(FAQNode* node) {
    const int index = IndexOf(node);
    if (index <= 0) return false;
    auto& siblings = SiblingsOf(node);
    std::swap(siblings[static_cast<std::size_t>(index)], siblings[static_cast<std::size_t>(index - 1)]);
    return true;
}

bool FAQEditTree::MoveDown(FAQNode* node) {
    const int index = IndexOf(node);
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= SiblingsOf(node).size()) return false;
    auto& siblings = SiblingsOf(node);
    std::swap(siblings[static_cast<std::size_t>(index)], siblings[static_cast<std::size_t>(index + 1)]);
    return true;
}

bool FAQEditTree::Delete(FAQNode* node) {
    if (node == nullptr || node == top() || IndexOf(node) < 0) return false;
    Detach(node);  // the subtree goes with it
    return true;
}

// Refuses dragging the top node, any target inside the dragged subtree (itself included), nodes
// outside this library, and a reply onto the top node.
bool FAQEditTree::CanDrop(const FAQNode* dragged, const FAQNode* target) const {
    if (dragged == nullptr || target == nullptr || dragged == top()) return false;
    if (IsWithin(target, dragged)) return false;
    if (!IsWithin(target, top()) || !IsWithin(dragged, top())) return false;
    return target != top() || dragged->data.kind == kFAQCategory;
}

bool FAQEditTree::Drop(FAQNode* dragged, FAQNode* target) {
    if (!CanDrop(dragged, target)) return false;
    // A category or the top node takes the dragged node as its last child.
    if (target == top() || target->data.kind == kFAQCategory) {
        InsertAt(target, target->children.size(), Detach(dragged));
        return true;
    }
    // Onto a reply, the node lands beside it; the target's index is read after detaching, since
    // removing an earlier sibling shifts it: [A, B, C] with A onto C gives C at 1, A at 2, so [B,
    // C, A].
    const bool after = IndexOf(dragged) < IndexOf(target);
    std::unique_ptr<FAQNode> moving = Detach(dragged);
    const auto index = static_cast<std::size_t>(IndexOf(target));
    InsertAt(target->parent, after ? index + 1 : index, std::move(moving));
    return true;
}

}  // namespace morvale::ui
