#pragma once

// The small rules of the HTML views, kept apart from the widgets so that they read and test plainly:
// the window caption, the progress display, the temporary-file name, the chat page head and the one
// way out to the user's browser.

#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/text_utils.h"

namespace morvale::ui {

// The caption for a page title: a title that is only the page's address ("http://...", "https://...")
// shows as " - " + suffix, any other as title + " - " + suffix.
QString CaptionFor(const QString& title, const QString& suffix);

// The progress bar for progress of maximum: hidden at position 0 without a maximum, else shown at
// progress * 100 / maximum (clamped to 0..100).
struct ProgressView {
    bool visible = false;
    int value = 0;
    bool operator==(const ProgressView&) const = default;
};
ProgressView ProgressFor(int progress, int maximum);

// What a status text says about the progress bar: shown while a page opens, waits or downloads,
// hidden when it is complete, otherwise left as it is (none).
std::optional<bool> ProgressVisibleForStatus(const QString& statusText);
// The status texts the web face reports at the start and the end of a load.
QString LoadStartedStatus();
QString LoadFinishedStatus();

// dir + "mv" + prefix + now as "ddhhnnsszzz" + random + ".html".
std::string TempFileName(const std::string& dir, const std::string& prefix, DateTime now, int random);

// The chat page head for a font size setting: 0 gives 12 px text, 1 gives 14 px, any other 15 px.
const char* ChatHeadHtml(int fontSize);

// A link to a file the service keeps ("<service>/files/<id>/<name>") as the desktop's browser, which
// holds no sign-in, may open it: with the query of a link made with the operator's sign-in
// (core/file_link.h), lasting from `now` (Unix seconds) for kFileLinkSeconds. Any other link: none.
std::optional<QUrl> KeptFileLinkFor(const QUrl& link, const QString& serviceUrl, const std::string& opid,
                                    const std::string& sessionId, std::int64_t now);

// Opens an http, https or mailto link in the user's browser; anything else is refused (false).
bool OpenInUserBrowser(const QUrl& url);
// Tests catch what would be opened; an empty function restores the desktop's handler.
void SetUserBrowserOpener(std::function<void(const QUrl&)> opener);

}  // namespace morvale::ui
