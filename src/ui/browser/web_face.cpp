/*
 * Finds, checks and loads the browser engine's module, then makes web faces through its entry
 * point. MakeWebFace asks LoadModule for the make function, which walks the candidate paths in
 * order and keeps the first existing file whose two entries resolve and whose version text equals
 * the program's. Only a found function is cached, so after a failure the next call searches again.
 * Services holds the log and browser-opening callbacks handed to every face for the life of the
 * process.
 */
#include "ui/browser/web_face.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>
#include <cstring>

#include "core/log.h"
#include "ui/browser/browser_rules.h"
#include "ui/browser/web_face_module.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

void LogWeb(const QString& text) { LogLine("Form", 0, ToGbk(text)); }

// Lives as long as the process: pages made by the module keep referring to it.
const WebFaceServices& Services() {
    // A function-local static, built on first use and never destroyed before exit, so the
    // references pages keep stay valid.
    static const WebFaceServices services{LogWeb, [](const QUrl& url) { return OpenInUserBrowser(url); }};
    return services;
}

QStringList WebFaceModuleCandidates() {
    // When set, only this path is tried; if the file is missing the log says it was not found.
    const QString override = qEnvironmentVariable("MORVALE_WEB_MODULE");
    if (!override.isEmpty()) return {override};
    QStringList paths;
    const QString name = QStringLiteral(MORVALE_WEB_MODULE_NAME);
    // Without an application object the program's folder is unknown, so only the build path is
    // tried.
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        paths << dir + QStringLiteral("/" MORVALE_WEB_MODULE_FROM_BIN "/") + name << dir + QStringLiteral("/") + name;
    }
    paths << QStringLiteral(MORVALE_WEB_MODULE_BUILT);
    return paths;
}

// Resolved once; the module stays loaded until the process ends (the engine cannot be unloaded).
MakeWebFaceFn LoadModule() {
    static MakeWebFaceFn make = nullptr;
    if (make) return make;
    QStringList errors;
    for (const QString& path : WebFaceModuleCandidates()) {
        // Missing files add no error, so an empty error list later means no candidate existed.
        if (!QFileInfo::exists(path)) continue;
        QLibrary library(path);
        if (!library.load()) {
            errors << library.errorString();
            continue;
        }
        // Both entries are resolved and the version compared before anything is called, so a
        // module of another version never receives this build's C++ argument types.
        const auto version = reinterpret_cast<WebFaceVersionFn>(library.resolve(MORVALE_WEB_FACE_VERSION_ENTRY));
        const auto entry = reinterpret_cast<MakeWebFaceFn>(library.resolve(MORVALE_WEB_FACE_ENTRY));
        if (!version || !entry) {
            errors << library.errorString();
        } else if (std::strcmp(version(), MORVALE_VERSION_TEXT) != 0) {
            errors << path + QStringLiteral(" is of version ") + QString::fromLatin1(version()) +
                          QStringLiteral(", the program of " MORVALE_VERSION_TEXT);
        } else {
            make = entry;
            return make;
        }
        // Destroying a QLibrary does not unload it, so a refused module is unloaded here, while an
        // accepted one stays loaded.
        library.unload();  // another library under that name, or another version's
    }
    if (errors.isEmpty()) errors << QStringLiteral("not found in ") + WebFaceModuleCandidates().join(QStringLiteral(", "));
    LogWeb(QStringLiteral("web face unavailable: ") + errors.join(QStringLiteral("; ")));
    return nullptr;
}

}  // namespace

std::unique_ptr<WebFace> MakeWebFace(QWidget* parent, WebFace::Hooks hooks) {
    const MakeWebFaceFn make = LoadModule();
    if (!make) return nullptr;
    // The module moves the Hooks out of this local; a null make function yields a null face.
    return std::unique_ptr<WebFace>(make(parent, &hooks, &Services()));
}

}  // namespace morvale::ui
