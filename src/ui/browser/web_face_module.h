#pragma once

// The entry points of the browser engine's module, shared by the module and its loader. Both are
// built together from this tree, so C++ types may cross; a module of another version (left behind by
// an installation or an update that replaced only the program) is refused before it is called with
// arguments it does not expect.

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
// The version the module was built as ("1.0.0.1").
using WebFaceVersionFn = const char* (*)();

}  // namespace morvale::ui

#define MORVALE_WEB_FACE_ENTRY "morvale_make_web_face_v1"
#define MORVALE_WEB_FACE_VERSION_ENTRY "morvale_web_face_version"
