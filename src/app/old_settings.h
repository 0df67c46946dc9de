#pragma once

// Settings written by an older program version kept the sign-in in a section "gui" and are marked by
// a non-zero browser/handle_magnets. They are converted once into today's settings: the defaults plus
// the old first-run flag and remembered sign-in.

namespace morvale {

class TFileConfig;

bool HasOldSettings(const TFileConfig& config);

// Rewrites config (in memory and in its file) as converted settings. The old file is replaced only by
// a complete new one: when that cannot be written, the file stays as it was (and is converted again at
// the next start) while this run uses the converted settings in memory.
void ConvertOldSettings(TFileConfig& config);

}  // namespace morvale
