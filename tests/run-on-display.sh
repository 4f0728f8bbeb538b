#!/usr/bin/env bash
# Runs a program on an Xvfb display of its own, for the tests that need real windows:
#   run-on-display.sh PROGRAM [arguments]
# VORELUND_SCREEN sets the screen's size (default 1920x1200x24). No window manager is needed: the
# framework's X error handlers ignore the error a window raises when no manager answers it.
set -uo pipefail
scratch=$(mktemp -d)
xvfb=""
cleanup() {
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display by itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${VORELUND_SCREEN:-1920x1200x24}" -nolisten tcp 3>"$scratch/display" \
    2>"$scratch/xvfb.log" &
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
DISPLAY=":$(tr -d '\n' <"$scratch/display")" "$@"
