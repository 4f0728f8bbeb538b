#!/usr/bin/env bash
# Runs a test program on a display of its own, for the tests that need real windows:
#   run-on-display.sh PROGRAM [arguments]
# No window manager is needed for what they do: map, unmap and embed windows.
set -uo pipefail
scratch=$(mktemp -d)
xvfb=""
cleanup() {
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
    echo "run-on-display: Xvfb did not start" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$(tr -d '\n' <"$scratch/display")" VORELUND_NEEDS_DISPLAY=1 "$@"
