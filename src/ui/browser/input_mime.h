#pragma once

// What a paste or a drop brings to the message input: local files (sent as files), a picture without
// text (a screenshot: offered as an image file), or formatted or plain text (reduced to the input's
// own markup). HTML that only refers to a picture elsewhere is never taken as the picture itself.

class QMimeData;

namespace morvale::ui {

enum class InputMimeKind { Nothing, Files, Image, Html, Text };

InputMimeKind ClassifyInputMime(const QMimeData& mime);

}  // namespace morvale::ui
