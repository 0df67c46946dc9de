#!/usr/bin/env bash
# The Debian package, for real: lintian and the metadata validators accept it, apt-get installs it with
# its dependencies, the programs run from /usr/bin, the workbench starts from its menu entry on a
# private X display and keeps its files in the user's folders, and apt-get remove leaves nothing of it.
# Installs system-wide: run as root (CI's disposable machine) or where sudo -n works.
# $1: the folder holding morvale_<version>_amd64.deb (scripts/package makes it).
set -euo pipefail
shopt -s nullglob
debs=("$1"/morvale_*_amd64.deb)
if ((${#debs[@]} != 1)); then
  echo "FAIL: want one morvale_*_amd64.deb in $1 (scripts/package makes it), found ${#debs[@]}" >&2
  exit 1
fi
deb=$(realpath "${debs[0]}")
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo -n)
  sudo -n true 2>/dev/null || { echo "FAIL: installing the package needs root or sudo without a password" >&2; exit 1; }
fi

work=$(mktemp -d)
chmod 0755 "$work"  # the unpacked package is read by _apt
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if dpkg-query -W -f='${Status}' morvale 2>/dev/null | grep -q "install ok"; then
    "${as_root[@]}" apt-get remove -y -q morvale >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# wait_for SECONDS COMMAND...: until the command succeeds, at most that long.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

echo "== $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -f "$deb" Package Version Depends Recommends Installed-Size

# The package as Debian's tools see it.
lintian --fail-on error "$deb" || fail "lintian reports errors"
dpkg-deb -x "$deb" "$work/unpacked"
metainfo=("$work"/unpacked/usr/share/metainfo/*.metainfo.xml)
((${#metainfo[@]} == 1)) || fail "no AppStream metadata in share/metainfo"
appstreamcli validate --no-net "${metainfo[0]}" || fail "appstreamcli validate"
entry="$work/unpacked/usr/share/applications/morvale.desktop"
out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
dpkg-deb -f "$deb" Recommends | grep -qw fonts-noto-cjk || fail "fonts-noto-cjk is not recommended"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "Depends lacks the Qt libraries: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -qw libpq5 || fail "Depends lacks libpq5 (morvale-server's PostgreSQL store)"

# Every file the package holds, to check the removal against.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' > "$work/files"
grep -qx /usr/bin/morvale "$work/files" || fail "the package holds no /usr/bin/morvale"

echo "== apt-get install"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"
for f in /usr/bin/morvale /usr/bin/morvale-cli /usr/bin/morvale-sim /usr/bin/morvale-server \
         /usr/share/man/man1/morvale.1.gz /usr/share/man/man1/morvale-cli.1.gz /usr/share/man/man1/morvale-sim.1.gz \
         /usr/share/man/man1/morvale-server.1.gz \
         /usr/share/icons/hicolor/scalable/apps/morvale.svg /usr/share/doc/morvale/copyright; do
  [ -e "$f" ] || fail "not installed: $f"
done
compgen -G "/usr/lib/*morvale/libmorvale_web.so" >/dev/null || compgen -G "/usr/lib/*/morvale/libmorvale_web.so" >/dev/null ||
  fail "the web face's module is not installed"
help=$(morvale-cli --help) || fail "morvale-cli --help ends with an error"
[[ $help == *"morvale-cli run"* ]] || fail "morvale-cli --help: $help"
help=$(morvale-sim --help 2>&1) || fail "morvale-sim --help ends with an error"
[[ $help == *"usage: morvale-sim"* ]] || fail "morvale-sim --help: $help"
help=$(morvale-server --help 2>&1) || fail "morvale-server --help ends with an error"
[[ $help == *"Usage: morvale-server"* ]] || fail "morvale-server --help: $help"
[ "$(command -v morvale-cli)" = /usr/bin/morvale-cli ] || fail "morvale-cli is not the installed one"

echo "== the workbench from its menu entry"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/morvale.desktop)
[ "$exec_line" = /usr/bin/morvale ] || fail "the menu entry runs '$exec_line', not /usr/bin/morvale"
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n1 "$work/display")"

# start_workbench NAME [VAR=VALUE...]: the menu entry's command in a fresh user folder of its own,
# against a service address that refuses, without a session bus (no secret store).
start_workbench() {
  local home="$work/$1"
  shift
  mkdir -p "$home/runtime"
  chmod 0700 "$home/runtime"
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u MORVALE_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME \
    DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-session-bus" MORVALE_BASE_URL=http://127.0.0.1:9/morvale \
    "$@" $exec_line > "$home/out.txt" 2>&1 &
  pids+=($!)
  workbench_pid=$!
}
first_run_window() { DISPLAY="$display" xdotool search --onlyvisible --class "^TFirstForm$" >/dev/null 2>&1; }
# Ended: gone, or a zombie waiting for this script.
ended() { [ ! -e "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
stop_workbench() {
  kill "$workbench_pid"
  wait_for 30 ended "$workbench_pid" || fail "the workbench does not end on SIGTERM"
  wait "$workbench_pid" 2>/dev/null || true
}

# With MORVALE_HOME: every file of the program there.
start_workbench with-home MORVALE_HOME="$work/with-home/morvale"
wait_for 60 first_run_window || fail "no first-run window: $(cat "$work/with-home/out.txt")"
[ -f "$work/with-home/morvale/morvale.ini" ] || fail "no settings in MORVALE_HOME"
stop_workbench

# Without it: the user's XDG folders, never /usr/bin (which root could write to). The autostart entry,
# on by default, names the installed program.
start_workbench xdg
wait_for 60 first_run_window || fail "no first-run window: $(cat "$work/xdg/out.txt")"
wait_for 30 test -f "$work/xdg/.config/autostart/morvale.desktop" || fail "no autostart entry"
grep -qx 'Exec=/usr/bin/morvale /hide' "$work/xdg/.config/autostart/morvale.desktop" ||
  fail "the autostart entry does not name /usr/bin/morvale: $(cat "$work/xdg/.config/autostart/morvale.desktop")"
[ -f "$work/xdg/.config/morvale/morvale.ini" ] || fail "no settings in ~/.config/morvale"
echo "first-run window: $(DISPLAY="$display" xdotool search --onlyvisible --class '^TFirstForm$' getwindowname)"
echo "autostart: $(grep '^Exec=' "$work/xdg/.config/autostart/morvale.desktop")"
(cd "$work/xdg" && find . -name 'morvale*' -type f | sort | sed 's/^/user file: ~\//; s,~/\./,~/,')
stop_workbench
# Settings, log and update description: never beside the program, the log only in ~/.local/state.
leftovers=(/usr/bin/morvale.* /usr/bin/morvale_*)
((${#leftovers[@]} == 0)) || fail "the program wrote beside itself: ${leftovers[*]}"
misplaced=$(find "$work/xdg" -name 'morvale*.cdd' -not -path "$work/xdg/.local/state/morvale/*")
[ -z "$misplaced" ] || fail "a log outside ~/.local/state/morvale: $misplaced"

echo "== apt-get remove"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q morvale
if dpkg-query -W -f='${Status}' morvale 2>/dev/null | grep -qv "not-installed"; then
  fail "dpkg still knows the package: $(dpkg-query -W -f='${Status}' morvale)"
fi
while read -r f; do
  [ ! -e "$f" ] || fail "left behind: $f"
done < "$work/files"
for d in /usr/lib/morvale /usr/lib/x86_64-linux-gnu/morvale /usr/share/doc/morvale; do
  [ ! -e "$d" ] || fail "left behind: $d"
done
echo "== installed, started and removed cleanly"
