#!/usr/bin/env bash
# Runs the test host's stress command on a display and with a HOME of its own, so that it needs no
# desktop and leaves the user's interface settings alone:
#   run-stress.sh HOST BUNDLE [stress options]
# No window manager is needed: the host installs the framework's X error handlers, which ignore
# the error a window raises when no manager is there to answer it.
set -uo pipefail
host=$1
bundle=$2
shift 2

scratch=$(mktemp -d)
xvfb=""
cleanup() {
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display by itself and writes its number once it accepts clients. The screen
# holds both editors side by side at the largest interface scale.
Xvfb -displayfd 3 -screen 0 3520x1200x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
    echo "run-stress: Xvfb did not start" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi

mkdir -p "$scratch/home"
DISPLAY=":$(tr -d '\n' <"$scratch/display")" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
    "$host" stress "$bundle" "$@"
