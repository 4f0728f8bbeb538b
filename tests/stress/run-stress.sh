#!/usr/bin/env bash
# Runs the test host's stress command on a display and with a HOME of its own, so that it needs no
# desktop and leaves the user's interface settings alone:
#   run-stress.sh HOST BUNDLE [stress options]
set -uo pipefail
host=$1
bundle=$2
shift 2

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# The screen holds both editors side by side at the largest interface scale.
VORELUND_SCREEN=3520x1200x24 "$(dirname "$0")/../run-on-display.sh" \
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" "$host" stress "$bundle" "$@"
