#!/usr/bin/env bash
# Installs the Debian 12 packages the build and tests need, only those that are missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libxml2-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the command-line options of morvale-cli
  libcli11-dev
  # JSON of the stand-in service's control API and the headless client's lines
  nlohmann-json3-dev
  # the conversation history
  libsqlite3-dev
  # the workbench: Qt 6 with its web engine, sounds, icons and Chinese translations; CJK fonts; X11
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-multimedia-dev qt6-svg-dev libqt6svg6
  qt6-translations-l10n qt6-qpa-plugins libgl-dev fonts-noto-cjk
  libx11-dev libxtst-dev libxcb1-dev libxcb-xtest0-dev libxcb-keysyms1-dev libxkbcommon-dev
  # the workbench's automatic away: the X server's idle time (screen-saver extension)
  libxss-dev
  # ... and its waiting for the operator's return: raw input events of the X server (XInput2)
  libxi-dev
  # passwords in the desktop's secret store; its tests run a keyring on a private session bus
  qtkeychain-qt6-dev gnome-keyring libsecret-tools dbus
  # ... and a keyring that asks for its password on the display (the prompter)
  gcr
  # the workbench's tests: a virtual display with a window manager and a tray, driven from outside
  xvfb openbox trayer xdotool x11-utils imagemagick curl desktop-file-utils
  # a real HTTP proxy for the tests of the proxy setting, and a test host of their own for the service
  # (a network namespace joined by a veth pair)
  tinyproxy iproute2
  # balloons sent to a notification service of the tests' own on a private session bus
  dbus-daemon
  # a real desktop notification server for the request alerts' journey: actions invoked with dunstctl
  dunst
  # the stand-in service's visitor page, driven in a headless browser
  chromium
  # the Debian package: its dependencies worked out from the programs, and the checks of Debian's tools
  dpkg-dev lintian appstream man-db
  # the desktop's own palette under GTK desktops (a dark GTK theme makes a dark workbench), and its test
  qt6-gtk-platformtheme
  # Wayland desktops: Qt's Wayland platform; the compositor protocols' client code (idle, hot keys,
  # typing) made by wayland-scanner from the protocol files of wayland-protocols and KDE's
  # plasma-wayland-protocols
  qt6-wayland qt6-wayland-dev qt6-wayland-dev-tools libwayland-dev libwayland-bin wayland-protocols
  plasma-wayland-protocols
  # ... and their tests: headless sway (XWayland, swaybar as the tray host) and weston, native windows
  # to type into (foot, wtype), screenshots (grim), the globals a compositor offers (wayland-info),
  # the desktop portal with a test backend, and desktop services stood in by python-dbusmock
  sway xwayland weston foot wtype grim wayland-utils xdg-desktop-portal python3-dbusmock
  # ... and reading their answers (sway's window tree)
  jq
  # morvale-server: its asynchronous HTTP front (Boost.Asio/Beast, header-only), argon2id and the
  # system's random source (libsodium); scripts/run's demo shop page is served by python3's http.server
  libboost-dev libsodium-dev python3
  # ... its PostgreSQL store (libpq, PostgreSQL's client library), and PostgreSQL 15's server programs,
  # with which the tests and benchmarks run a private database (scripts/private-postgres)
  libpq-dev postgresql
  # ... and the load balancer in front of two of its nodes in the failover test and benchmark, started
  # by them in the foreground with a configuration of their own (tests/support/private_haproxy.h).
  # Where the package starts its system service, Debian's haproxy.cfg binds no port: nothing a test
  # could reach by mistake
  haproxy
  # builds share a compiler cache when it is there
  ccache
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
