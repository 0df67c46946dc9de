#pragma once

// The one entry point of the browser engine's module, shared by the module and its loader. Both are
// built together from this tree, so C++ types may cross; the version in the symbol's name keeps a
// stale module from being called with arguments it does not expect.

#include <QString>
#include <QUrl>
#include <functional>

#include "ui/browser/web_face.h"

namespace morvale::ui {

// What the module uses of the program. It links none of the program's libraries, whose globals (the
// log above all) must exist once per process, so it reaches them through these.
struct WebFaceServices {
    std::function<void(const QString& line)> log;
    // Opens a link in the user's browser; false when refused.
    std::function<bool(const QUrl& url)> openInUserBrowser;
};

using MakeWebFaceFn = WebFace* (*)(QWidget* parent, WebFace::Hooks* hooks, const WebFaceServices* services);

}  // namespace morvale::ui

#define MORVALE_WEB_FACE_ENTRY "morvale_make_web_face_v1"
