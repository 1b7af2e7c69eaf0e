#!/usr/bin/env bash
# Runs a command with an X display: the one given in DISPLAY, or else a
# virtual one of its own (Xvfb), which ends with the command. The Windows
# window's tests draw real windows, which Wine puts on an X display. The
# display's number comes through a pipe once it is ready for clients.
# Exit status: the command's.
set -euo pipefail
if [[ -n ${DISPLAY:-} ]]; then exec "$@"; fi
pipe_dir=$(mktemp -d /tmp/drvvzt-display.XXXXXX)
mkfifo "$pipe_dir/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$pipe_dir/display" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$pipe_dir"' EXIT
read -r display_number <"$pipe_dir/display"
export DISPLAY=:$display_number
"$@"
