// The reply editor's tree operations on a small library: where new nodes go, moving, deleting, and
// which drops are allowed and where they put the node.

#include "ui/replies/faq_edit_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace morvale::ui {
namespace {

// A category A (replies a1, a2 and a category A2 holding x), an empty category B, replies r1 and r2.
constexpr const char* kLibrary =
    "<root><c n=\"A\"><i n=\"a1\">1</i><i n=\"a2\">2</i><c n=\"A2\"><i n=\"x\">x</i></c></c>"
    "<c n=\"B\"></c><i n=\"r1\">r1</i><i n=\"r2\">r2</i></root>";

// The tree as text: replies by name, categories as name[children].
std::string Outline(const FAQNode& node) {
    // The top node itself is not printed. Its children are joined by commas, and each category is
    // followed by its children in brackets, even when empty. For kLibrary the result is
    // "A[a1,a2,A2[x]],B[],r1,r2".
    std::string out;
    for (const auto& child : node.children) {
        if (!out.empty()) out += ",";
        out += child->data.name;
        if (child->data.kind == kFAQCategory) out += "[" + Outline(*child) + "]";
    }
    return out;
}

// The search is depth first in tree order and returns the first node with the name. "<top>"
// matches only a node without a parent. A name found nowhere, such as "none", gives nullptr, which
// the "nothing selected" case passes on as its node.
FAQNode* Find(FAQNode* node, const std::string& name) {
    if (name == "<top>" && node->parent == nullptr) return node;
    for (const auto& child : node->children) {
        if (child->data.name == name) return child.get();
        if (FAQNode* below = Find(child.get(), name)) return below;
    }
    return nullptr;
}

using Op = std::function<bool(FAQEditTree&, FAQNode* node, FAQNode* target)>;

// Each wrapper brings one tree call to a common signature and ignores the arguments it does not
// use. An add succeeds when it returns a node.
const Op kAddReply = [](FAQEditTree& t, FAQNode* n, FAQNode*) { return t.AddReply(n) != nullptr; };
const Op kAddCategory = [](FAQEditTree& t, FAQNode* n, FAQNode*) { return t.AddCategory(n) != nullptr; };
const Op kUp = [](FAQEditTree& t, FAQNode* n, FAQNode*) { return t.MoveUp(n); };
const Op kDown = [](FAQEditTree& t, FAQNode* n, FAQNode*) { return t.MoveDown(n); };
const Op kDelete = [](FAQEditTree& t, FAQNode* n, FAQNode*) { return t.Delete(n); };
const Op kDrop = [](FAQEditTree& t, FAQNode* n, FAQNode* target) { return t.Drop(n, target); };

// The outline of kLibrary before any change. Every refused operation must leave exactly this.
constexpr const char* kUnchanged = "A[a1,a2,A2[x]],B[],r1,r2";

TEST(FAQEditTree, OperationsPutNodesWhereTheEditorSays) {
    const struct {
        const char* name;
        Op op;
        const char* node;
        const char* target;
        bool done;
        // Drops onto a reply compare the indexes of both nodes within their own parents. r1 (index
        // 2) onto r2 (index 3) goes after r2. r2 (index 3) onto a1 (index 0) goes in front of a1.
        // x (index 0 in A2) onto a2 (index 1 in A) goes after a2.
        const char* outline;
    } cases[] = {
        {"new reply under the top node goes to the root's end", kAddReply, "<top>", "", true,
         "A[a1,a2,A2[x]],B[],r1,r2,新建快捷回复"},
        {"new category under the top node", kAddCategory, "<top>", "", true, "A[a1,a2,A2[x]],B[],r1,r2,新建分类[]"},
        {"new reply with a reply selected is its last sibling", kAddReply, "a1", "", true,
         "A[a1,a2,A2[x],新建快捷回复],B[],r1,r2"},
        {"new category with a reply selected is its last sibling", kAddCategory, "r1", "", true,
         "A[a1,a2,A2[x]],B[],r1,r2,新建分类[]"},
        {"new reply in an empty category", kAddReply, "B", "", true, "A[a1,a2,A2[x]],B[新建快捷回复],r1,r2"},
        {"nothing selected adds nothing", kAddReply, "none", "", false, kUnchanged},
        {"up swaps with the previous sibling", kUp, "a2", "", true, "A[a2,a1,A2[x]],B[],r1,r2"},
        {"up on a first child does nothing", kUp, "a1", "", false, kUnchanged},
        {"down swaps with the next sibling", kDown, "r1", "", true, "A[a1,a2,A2[x]],B[],r2,r1"},
        {"down on a last child does nothing", kDown, "r2", "", false, kUnchanged},
        {"up on the top node does nothing", kUp, "<top>", "", false, kUnchanged},
        {"delete takes the subtree", kDelete, "A", "", true, "B[],r1,r2"},
        {"delete the top node does nothing", kDelete, "<top>", "", false, kUnchanged},
        {"a reply cannot be dropped on the top node", kDrop, "r1", "<top>", false, kUnchanged},
        {"a category dropped on the top node goes to the root's end", kDrop, "A", "<top>", true,
         "B[],r1,r2,A[a1,a2,A2[x]]"},
        {"dropped on a category: its last child", kDrop, "r2", "A", true, "A[a1,a2,A2[x],r2],B[],r1"},
        {"dropped on an empty category", kDrop, "A2", "B", true, "A[a1,a2],B[A2[x]],r1,r2"},
        {"a category cannot go into itself", kDrop, "A", "A", false, kUnchanged},
        {"a category cannot go into its own subtree", kDrop, "A", "x", false, kUnchanged},
        {"same parent, smaller index: after the reply", kDrop, "r1", "r2", true, "A[a1,a2,A2[x]],B[],r2,r1"},
        {"same parent, larger index: in front of the reply", kDrop, "r2", "r1", true, "A[a1,a2,A2[x]],B[],r2,r1"},
        {"other parent, smaller index: after the reply", kDrop, "a1", "r1", true, "A[a2,A2[x]],B[],r1,a1,r2"},
        {"other parent, smaller index onto the last reply", kDrop, "x", "a2", true, "A[a1,a2,x,A2[]],B[],r1,r2"},
        {"other parent, larger index: in front of the reply", kDrop, "r2", "a1", true, "A[r2,a1,a2,A2[x]],B[],r1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own tree from kLibrary, so no case sees another's changes.
        FAQEditTree tree;
        FAQReadResult read = ReadFAQDocument(kLibrary);
        ASSERT_TRUE(read.ok());
        tree.Load(std::move(read.tree));
        FAQNode* node = Find(tree.top(), c.node);
        // An empty target string stands for no target and becomes nullptr.
        FAQNode* target = *c.target ? Find(tree.top(), c.target) : nullptr;
        EXPECT_EQ(c.op(tree, node, target), c.done);
        EXPECT_EQ(Outline(*tree.top()), c.outline);
    }
}

// New nodes have fixed defaults: a reply gets placeholder content and a category gets none.
// Writing escapes the name's apostrophe and quotes inside the attribute. In element text it
// escapes < and & but leaves quotes as they are, and reading the document back restores the
// original text.
TEST(FAQEditTree, NewNodesCarryTheirRecordAndSurviveASaveAndReload) {
    FAQEditTree tree;
    FAQNode* reply = tree.AddReply(tree.top());
    FAQNode* category = tree.AddCategory(tree.top());
    ASSERT_NE(reply, nullptr);
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(reply->data.kind, kFAQReply);
    EXPECT_EQ(reply->data.content, "请添加内容");
    EXPECT_EQ(category->data.kind, kFAQCategory);
    EXPECT_EQ(category->data.content, "");
    reply->data.content = "a < b & \"c\"";
    reply->data.name = "it's \"quoted\"";

    const std::string document = WriteFAQDocument(tree.tree());
    EXPECT_NE(document.find("<i n=\"it&apos;s &quot;quoted&quot;\">a &lt; b &amp; \"c\"</i><c n=\"新建分类\"></c>"),
              std::string::npos)
        << document;
    FAQReadResult back = ReadFAQDocument(document);
    ASSERT_TRUE(back.ok()) << back.error;
    ASSERT_EQ(back.tree.root.children.size(), 2u);
    EXPECT_EQ(back.tree.root.children[0]->data.content, "a < b & \"c\"");
    // An empty category is written as an open and a close tag, and reading marks it as a category
    // again rather than a reply.
    EXPECT_EQ(back.tree.root.children[1]->data.kind, kFAQCategory) << "an empty category stays a category";
}

// After Delete the pointers to the category and its child no longer point at live nodes. The test
// relies on Contains answering false for them without reading through them, while the top node
// stays contained.
TEST(FAQEditTree, ContainsTellsAStaleNodeFromALiveOneWithoutReadingIt) {
    FAQEditTree tree;
    FAQNode* category = tree.AddCategory(tree.top());
    FAQNode* inside = tree.AddReply(category);
    EXPECT_TRUE(tree.Contains(inside));
    ASSERT_TRUE(tree.Delete(category));
    EXPECT_FALSE(tree.Contains(inside));
    EXPECT_FALSE(tree.Contains(category));
    EXPECT_TRUE(tree.Contains(tree.top()));
}

}  // namespace
}  // namespace morvale::ui
