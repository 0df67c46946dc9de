#pragma once

// The message input of the chat pane: a rich-text editor that sends on Enter (or Ctrl+Enter), tells
// its owner when it turns from empty to non-empty and back, and hands out its content as compact GBK
// HTML. Pasted and inserted HTML is reduced to the same small set of formatting first.

#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>

class QImage;
class QKeyEvent;
class QTextEdit;

namespace morvale::ui {

class InputEdit;

class TEditBrowserForm : public QWidget {
    Q_OBJECT
  public:
    explicit TEditBrowserForm(QWidget* parent = nullptr);

    // GBK (GB18030: every character kept); a character without its bytes becomes a numeric character
    // reference. Empty for an empty input.
    std::string GetInputHtml() const;
    void SetInputHtml(const std::string& html);
    void AppendInputHtml(const std::string& html);
    void ResetInput();
    // Images in inserted HTML are kept only from this host.
    void SetServiceHost(const QString& serverUrl);

    bool sendOnEnter = true;
    std::function<void()> OnSend;
    std::function<void(bool hasText)> OnInputStateChange;
    // Local files dropped on or pasted into the input, in order; they are not inserted as text.
    std::function<void(const QStringList& paths)> OnFilesDropped;
    // A picture pasted without text (a screenshot); it is not inserted into the input.
    std::function<void(const QImage& image)> OnImagePasted;

    QTextEdit* editor() const;

  private:
    friend class InputEdit;
    // True when the key was a send keystroke and has been handled.
    bool HandleKeyPress(const QKeyEvent& event);
    // Compares the input's emptiness with the last one seen and reports a change.
    void CheckInputState();
    void ShowHtml(const std::string& gbk);

    InputEdit* editor_ = nullptr;
    std::string imageOrigin_;
    bool lastHasText_ = false;
};

}  // namespace morvale::ui
