#!/usr/bin/env bash
# Starts the program on a virtual X display, as a person would on a desktop,
# and checks that it draws its window: the program ends itself after the
# first frame and says how long it took.
set -euo pipefail
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY DISPLAY
out="$(timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" "$app" --quit-after-first-frame 2>&1)"
echo "$out"
grep -q "corvel: first frame after" <<<"$out"
