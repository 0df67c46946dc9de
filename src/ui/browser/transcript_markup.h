#pragma once

// How the chat view shows one piece of a transcript (a line, a line break, a rule). A line in the
// workbench's own entry markup keeps its frame - the entry's class, the writer's name and the time
// stamp - and the message inside is reduced like any content, on its own and in the entry's colours:
// whatever it opens, closes or styles stays inside its entry, and no message takes the look of the
// operator's lines or of the notices. Any other piece is reduced like any content.

#include <string>
#include <string_view>

#include "ui/browser/html_sanitizer.h"

namespace morvale::ui {

// gbk: one piece of the transcript text; returns UTF-8 markup.
std::string SanitizeTranscriptPiece(std::string_view gbk, const SanitizeOptions& options);

}  // namespace morvale::ui
