#pragma once

// Notification sounds: the three built-in sounds of the program ("WAVE_VISIT" a visitor arrives,
// "WAVE_CALL" a chat request, "WAVE_MSG" a message) or a WAV file of the user's choosing. Playing never
// waits and never complains: without an audio device, or with a file that cannot be decoded, there is
// silence. Needs a running QCoreApplication (the players live as its children).

#include <QString>
#include <QUrl>
#include <string_view>

namespace morvale::ui {

class Sounds {
  public:
    // The resource URL of a built-in sound ("qrc:/sounds/..."); empty for another name.
    static QUrl BuiltInUrl(std::string_view name);

    // Starts the built-in sound; false for an unknown name.
    static bool PlayBuiltIn(std::string_view name);
    // Starts the WAV file; false when it is not a readable file.
    static bool PlayFile(const QString& path);
    // Stops every sound still playing.
    static void StopAll();
};

}  // namespace morvale::ui
