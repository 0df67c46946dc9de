#include "ui/browser/edit_browser_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <functional>
#include <vector>

namespace morvale::ui {
namespace {

class EditBrowserFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form.resize(300, 100);
        form.show();
        form.OnSend = [this] { ++sends; };
        form.OnInputStateChange = [this](bool hasText) { states.push_back(hasText); };
    }
    QTextEdit* editor() { return form.editor(); }
    void Commit(const QString& text, const QString& preedit = {}) {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(text);
        QApplication::sendEvent(editor(), &event);
    }

    TEditBrowserForm form;
    int sends = 0;
    std::vector<bool> states;
};

TEST_F(EditBrowserFormTest, SendKeysFollowTheSendMode) {
    const struct {
        const char* name;
        bool sendOnEnter;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    } cases[] = {
        {"Enter mode: Enter sends", true, Qt::Key_Return, Qt::NoModifier, true},
        {"Enter mode: keypad Enter sends", true, Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Enter mode: Shift+Enter breaks the line", true, Qt::Key_Return, Qt::ShiftModifier, false},
        {"Enter mode: Ctrl+Enter breaks the line", true, Qt::Key_Return, Qt::ControlModifier, false},
        {"Ctrl mode: Ctrl+Enter sends", false, Qt::Key_Return, Qt::ControlModifier, true},
        {"Ctrl mode: Ctrl+Shift+Enter sends", false, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, true},
        {"Ctrl mode: Enter breaks the line", false, Qt::Key_Return, Qt::NoModifier, false},
        {"Ctrl mode: Shift+Enter breaks the line", false, Qt::Key_Return, Qt::ShiftModifier, false},
    };
    for (const auto& c : cases) {
        form.ResetInput();
        form.sendOnEnter = c.sendOnEnter;
        QTest::keyClicks(editor(), QStringLiteral("ab"));
        const int before = sends;
        QTest::keyClick(editor(), c.key, c.modifiers);
        EXPECT_EQ(sends - before, c.sends ? 1 : 0) << c.name;
        // A send keystroke is used up; any other Enter breaks the line.
        EXPECT_EQ(editor()->toPlainText(), c.sends ? QStringLiteral("ab") : QStringLiteral("ab\n")) << c.name;
    }
}

TEST_F(EditBrowserFormTest, InputStateChangesOnlyBetweenEmptyAndNot) {
    QTest::keyClick(editor(), Qt::Key_A);
    QTest::keyClick(editor(), Qt::Key_B);
    EXPECT_EQ(states, (std::vector<bool>{true}));
    QTest::keyClick(editor(), Qt::Key_Backspace);
    QTest::keyClick(editor(), Qt::Key_Backspace);
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    QTest::keyClick(editor(), Qt::Key_C);
    EXPECT_EQ(states, (std::vector<bool>{true, false, true}));

    // Sending empties the input as its owner does: the state starts over without a notice.
    form.OnSend = [this] { form.ResetInput(); };
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_TRUE(editor()->toPlainText().isEmpty());
    EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
    QTest::keyClick(editor(), Qt::Key_D);
    EXPECT_EQ(states, (std::vector<bool>{true, false, true, true}));
}

TEST_F(EditBrowserFormTest, InputMethodCommitsDoNotSend) {
    // While composing, Enter belongs to the input method.
    Commit({}, QStringLiteral("ni"));
    QTest::keyClick(editor(), Qt::Key_Return);
    Commit(QStringLiteral(u"你"));
    Commit(QStringLiteral("\n"));
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral(u"你\n"));
    EXPECT_EQ(states, (std::vector<bool>{true}));
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(sends, 1);
}

TEST_F(EditBrowserFormTest, PastedHtmlIsReducedToTheAllowedSet) {
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b>bold</b><script>alert(1)</script><img src=x onerror=alert(1)>"
                                 "<a href='javascript:alert(1)'>js</a><a href='http://ok.example/'>ok</a>"
                                 "<span style='color:#ff0000;position:fixed'>red</span>"
                                 "<iframe src='http://evil.example/'></iframe><div style='display:none'>hid</div>"));
    mime->setText(QStringLiteral("plain"));
    QApplication::clipboard()->setMimeData(mime);
    editor()->paste();
    EXPECT_EQ(form.GetInputHtml(), "<P><STRONG>bold</STRONG>js<A href=\"http://ok.example/\">ok</A>"
                                   "<FONT color=\"#ff0000\">red</FONT></P>");
    EXPECT_EQ(states, (std::vector<bool>{true}));
}

// What a paste brings decides what happens: a picture alone goes to the owner as a picture, local files
// as files, anything with words is reduced to the input's markup, and a picture that lives elsewhere is
// never written into the message as a reference.
TEST_F(EditBrowserFormTest, PasteRoutesPicturesFilesAndText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a.txt")), b = dir.filePath(QStringLiteral(u"报价 b.pdf"));
    QImage shot(40, 30, QImage::Format_RGB32);
    shot.fill(Qt::green);
    const struct {
        const char* name;
        std::function<void(QMimeData&)> fill;
        int images;
        QStringList files;
        std::string html;
    } cases[] = {
        {"a screenshot", [&](QMimeData& m) { m.setImageData(shot); }, 1, {}, ""},
        {"a browser's copied image with its tag",
         [&](QMimeData& m) {
             m.setImageData(shot);
             m.setHtml(QStringLiteral("<img src='http://elsewhere.example/a.png'>"));
         },
         1,
         {},
         ""},
        {"a spreadsheet selection: its words, not its picture",
         [&](QMimeData& m) {
             m.setImageData(shot);
             m.setHtml(QStringLiteral("<b>cell</b>"));
             m.setText(QStringLiteral("cell"));
         },
         0,
         {},
         "<P><STRONG>cell</STRONG></P>"},
        {"a page's words with foreign, inline and local pictures",
         [&](QMimeData& m) {
             m.setHtml(
                 QStringLiteral("look<img src='http://elsewhere.example/a.png'><img "
                                "src='data:image/png;base64,iVBORw0KGgo='>"
                                "<img src='file:///etc/hostname'>here"));
             m.setText(QStringLiteral("look here"));
         },
         0,
         {},
         "<P>lookhere</P>"},
        {"files copied in a file manager",
         [&](QMimeData& m) {
             m.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
         },
         0,
         {a, b},
         ""},
        {"a web link stays text",
         [&](QMimeData& m) {
             m.setUrls({QUrl::fromLocalFile(a), QUrl(QStringLiteral("http://elsewhere.example/x"))});
             m.setText(QStringLiteral("http://elsewhere.example/x"));
         },
         0,
         {},
         "<P>http://elsewhere.example/x</P>"},
    };
    for (const auto& c : cases) {
        form.ResetInput();
        std::vector<QImage> images;
        std::vector<QStringList> files;
        form.OnImagePasted = [&](const QImage& image) { images.push_back(image); };
        form.OnFilesDropped = [&](const QStringList& paths) { files.push_back(paths); };
        auto* mime = new QMimeData;
        c.fill(*mime);
        QApplication::clipboard()->setMimeData(mime);
        editor()->paste();
        ASSERT_EQ(static_cast<int>(images.size()), c.images) << c.name;
        if (c.images == 1) {
            EXPECT_EQ(images[0].size(), shot.size()) << c.name;
        }
        EXPECT_EQ(files, c.files.isEmpty() ? std::vector<QStringList>{} : std::vector<QStringList>{c.files})
            << c.name;
        EXPECT_EQ(form.GetInputHtml(), c.html) << c.name;
    }
}

// Files dragged from a file manager onto the input are handed over, not written in as their names.
TEST_F(EditBrowserFormTest, DroppedFilesAreHandedOverInOrder) {
    std::vector<QStringList> files;
    form.OnFilesDropped = [&](const QStringList& paths) { files.push_back(paths); };
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/one.txt")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/two.png"))});
    const QPoint at = editor()->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor()->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor()->viewport(), &drop);
    EXPECT_EQ(files,
              (std::vector<QStringList>{{QStringLiteral("/tmp/one.txt"), QStringLiteral("/tmp/two.png")}}));
    EXPECT_EQ(form.GetInputHtml(), "");
}

TEST_F(EditBrowserFormTest, SerializerWritesCompactHtml) {
    EXPECT_EQ(form.GetInputHtml(), "");
    QTextCursor cursor = editor()->textCursor();
    auto insert = [&](const QString& text, auto&& shape) {
        QTextCharFormat format;
        shape(format);
        cursor.insertText(text, format);
    };
    insert(QStringLiteral("b"), [](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); });
    // A link that is not kept: the bold run goes on through it.
    insert(QStringLiteral("B"), [](QTextCharFormat& f) {
        f.setFontWeight(QFont::Bold);
        f.setAnchor(true);
        f.setAnchorHref(QStringLiteral("javascript:alert(1)"));
    });
    insert(QStringLiteral("i"), [](QTextCharFormat& f) { f.setFontItalic(true); });
    insert(QStringLiteral("u"), [](QTextCharFormat& f) { f.setFontUnderline(true); });
    insert(QStringLiteral("c"), [](QTextCharFormat& f) {
        f.setForeground(QColor(0x12, 0x34, 0x56));
        f.setFontPointSize(14);
        f.setFontFamilies({QStringLiteral(u"宋体")});
    });
    insert(QStringLiteral("l"), [](QTextCharFormat& f) {
        f.setAnchor(true);
        f.setAnchorHref(QStringLiteral("http://a.example/?x=1&y=2"));
    });
    insert(QStringLiteral("j"), [](QTextCharFormat& f) {
        f.setAnchor(true);
        f.setAnchorHref(QStringLiteral("javascript:alert(1)"));
    });
    cursor.insertText(QStringLiteral(u"  a<b>&\u2028x "), QTextCharFormat());
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("end"));
    EXPECT_EQ(form.GetInputHtml(),
              "<P><STRONG>bB</STRONG><EM>i</EM><U>u</U><FONT color=\"#123456\" size=\"4\" face=\"\xcb\xce\xcc\xe5\">c</FONT>"
              "<A href=\"http://a.example/?x=1&amp;y=2\">l</A>j &nbsp;a&lt;b&gt;&amp;<BR>x&nbsp;</P>"
              "<P>&nbsp;</P><P>end</P>");
}

TEST_F(EditBrowserFormTest, GbkRoundTripKeepsCharactersGbkLacks) {
    Commit(QStringLiteral(u"好😀"));
    const std::string html = form.GetInputHtml();
    EXPECT_EQ(html, "<P>\xba\xc3\x94\x39\xFC\x36</P>");  // GB18030's four bytes for the emoji
    form.ResetInput();
    EXPECT_EQ(form.GetInputHtml(), "");
    form.SetInputHtml(html);
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral(u"好😀"));
    EXPECT_EQ(form.GetInputHtml(), html);
}

TEST_F(EditBrowserFormTest, SetAndAppendKeepParagraphs) {
    form.SetInputHtml("<P>a<script>x()</script></P>");
    form.AppendInputHtml("<P><b>b</b></P>");
    EXPECT_EQ(form.GetInputHtml(), "<P>a</P><P><STRONG>b</STRONG></P>");
    // Inserted text raises no notice; only what the operator does counts.
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(editor()->accessibleName(), QStringLiteral(u"输入框"));
}

}  // namespace
}  // namespace morvale::ui
