#!/usr/bin/env bash
# Takes screenshots of the driver's window on a real X desktop: the demo setup
# (scripts/demo.sh) under Xvfb with the openbox window manager and the
# trayer notification area. Saves both pages, the close-code dialog with
# three digits typed, the message box after it was cancelled, and a second
# drvvzt-window started in the demo's directory, which views the running
# driver; each of the whole screen (to see the frames and the centring) and of
# the window alone.
#
# With the Windows build there (scripts/build-windows.sh), the Windows window
# too: drvvzt.exe under the build's Wine, in a directory of its own with
# the example drvvzt.ini and the port COM255 (none: no message at start-up):
# both pages (windows-status.png, windows-settings.png), the notification
# area's menu (windows-tray-menu.png) and the close-code dialog
# (windows-close-code.png).
#
#   SCREENSHOT_DIR   where the pictures go (default build/screenshots)
#   SCREENSHOT_SIZE  screen size (default 1024x768)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
out=${SCREENSHOT_DIR:-$source/build/screenshots}
size=${SCREENSHOT_SIZE:-1024x768}

# Only this script needs a desktop; the build and the tests do not.
packages=(xvfb openbox trayer xdotool imagemagick x11-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "screenshots: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$out"
display=:${SCREENSHOT_DISPLAY_NUMBER:-77}
export DISPLAY=$display
unset WAYLAND_DISPLAY
export DRVVZT_DEMO_DIR=${DRVVZT_DEMO_DIR:-$(mktemp -d /tmp/drvvzt-shots.XXXXXX)}

pids=()
cleanup() {
  trap - INT TERM EXIT
  # The demo first: it stops the driver and its two helpers in order.
  [[ -n ${demo_pid:-} ]] && kill -TERM "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup INT TERM EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "screenshots: gave up waiting for: $*" >&2
  return 1
}

Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp &
pids+=($!)
wait_for 10 xdpyinfo
openbox &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --tint 0x303030 --transparent true --alpha 0 &
trayer_pid=$!
pids+=("$trayer_pid")
wait_for 10 xdotool search --class trayer

scripts/demo.sh > "$out/demo.log" 2>&1 &
demo_pid=$!
wait_for 300 xdotool search --name '^Драйвер VZT$'
window=$(xdotool search --name '^Драйвер VZT$' | head -1)
# The server link logs its registration, the station indicator turns green.
wait_for 30 grep -q 'register' "$out/demo.log" || true
sleep 3

shoot() {
  import -window root "$out/$1-screen.png"
  import -window "$2" "$out/$1.png"
  echo "screenshots: $out/$1.png"
}

# The widgets' places in the window (see shell/qt/main_window.cpp).
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
settings_button=(120 89)
start_stop_button=(199 175)

shoot status "$window"

click "${settings_button[@]}"
sleep 1
shoot settings "$window"

click "${start_stop_button[@]}"
wait_for 10 xdotool search --name '^Закрытый доступ$'
dialog=$(xdotool search --name '^Закрытый доступ$' | head -1)
xdotool type --window "$dialog" --delay 50 123
sleep 1
shoot close-code "$dialog"

xdotool key Escape
wait_for 10 xdotool search --name '^advsm$'
box=$(xdotool search --name '^advsm$' | head -1)
sleep 1
shoot message-box "$box"
xdotool key Return
sleep 1

# A second window in the driver's directory views the running driver; the
# driver's own window goes to the tray so that the viewer stands alone.
xdotool windowminimize "$window"
env -C "$DRVVZT_DEMO_DIR" "$source/build/shell/drvvzt-window" > "$out/viewer.log" 2>&1 &
viewer_pid=$!
pids+=("$viewer_pid")
wait_for 30 xdotool search --name '^Драйвер VZT \(просмотр\)$'
viewer=$(xdotool search --name '^Драйвер VZT \(просмотр\)$' | head -1)
# Its first looks have read the driver's status and log.
sleep 2
shoot viewer "$viewer"
kill -TERM "$viewer_pid"
wait "$viewer_pid" || echo "screenshots: the viewer ended with status $?" >&2

# ---- The Windows window under Wine -------------------------------------------
windows_build=$source/build-windows
if [[ -x $windows_build/wine && -f $windows_build/drvvzt/shell/drvvzt.exe ]]; then
  # The Linux demo leaves the screen to it.
  kill -TERM "$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
  demo_pid=
  kill -TERM "$trayer_pid" 2>/dev/null || true
  windows_dir=$(mktemp -d /tmp/drvvzt-shots-windows.XXXXXX)
  sed 's/^ComPort=.*/ComPort=COM255/' data/drvvzt.ini > "$windows_dir/drvvzt.ini"
  env -C "$windows_dir" "$windows_build/wine" "$windows_build/drvvzt/shell/drvvzt.exe" \
    > "$out/windows.log" 2>&1 &
  windows_pid=$!
  pids+=("$windows_pid")
  # Wine names its X windows' class after the program; the window is shown
  # once the driver has started. Prints the first one shown with the title $1.
  windows_window() {
    local w
    for w in $(xdotool search --onlyvisible --classname '^drvvzt\.exe$' 2>/dev/null); do
      if [[ $(xdotool getwindowname "$w") == "$1" ]]; then
        echo "$w"
        return 0
      fi
    done
    return 1
  }
  wait_for 60 windows_window 'Драйвер VZT'
  win_window=$(windows_window 'Драйвер VZT')
  sleep 2
  shoot windows-status "$win_window"
  # The page buttons sit at the window's top left (shell/win32/main_window.cpp).
  xdotool mousemove --window "$win_window" 158 22 click 1
  sleep 1
  shoot windows-settings "$win_window"
  # The notification-area icon's menu: Wine draws the icons in its own "Wine
  # System Tray" window where no tray takes them (trayer takes them too
  # narrow to click, so it went at the start of this part).
  tray=$(xdotool search --name '^Wine System Tray$' | head -1)
  xdotool mousemove --window "$tray" 10 10 click 3
  sleep 1
  import -window root -crop 320x160+0+0 +repage "$out/windows-tray-menu.png"
  echo "screenshots: $out/windows-tray-menu.png"
  xdotool key Escape
  sleep 1
  # Closing the window asks for the close code.
  xdotool windowactivate --sync "$win_window" key alt+F4
  wait_for 10 windows_window 'Закрытый доступ'
  win_dialog=$(windows_window 'Закрытый доступ')
  xdotool type --window "$win_dialog" --delay 50 123
  sleep 1
  shoot windows-close-code "$win_dialog"
  # Ends the program and its Wine session without the close code.
  "$windows_build/wine" --server -k || true
  wait "$windows_pid" 2>/dev/null || true
fi
