#pragma once

// Hands a link to the user's own browser or mail program. Only http, https and mailto leave the
// program: a link from the service or a visitor must never start a local file or another scheme.

#include <QString>

namespace morvale::ui {

// False, and nothing opens, for any other scheme or a malformed URL.
bool OpenInUserBrowser(const QString& url);
bool IsOpenableLink(const QString& url);

}  // namespace morvale::ui
