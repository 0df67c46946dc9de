#pragma once

// What this desktop session gives the program, route by route: the platform Qt runs on, the tray host,
// the notification server and what it can do, where idle time comes from, how global hot keys and
// pasting into other programs work, and the secret service. Said once in the log at start, listed in
// the debug window and printed by `morvale --capabilities`. A missing piece is named as missing, with
// what the program does instead.

#include <QList>
#include <QString>

namespace morvale::ui {

struct DesktopCapability {
    QString name;   // "平台", "托盘", ...
    QString value;  // what this session has, or "无" and what is done instead
};

// Asks the session now (a few short calls on the session bus, each given at most half a second).
QList<DesktopCapability> DesktopCapabilities();

// One line per capability ("平台: wayland ...").
QString CapabilitiesText(const QList<DesktopCapability>& capabilities);
// All on one line, for the log.
QString CapabilitiesLine(const QList<DesktopCapability>& capabilities);

}  // namespace morvale::ui
