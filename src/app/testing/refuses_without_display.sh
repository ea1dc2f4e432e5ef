#!/usr/bin/env bash
# Without a display the program says so in one line, with how to run it,
# and ends with an error instead of waiting.
set -uo pipefail
app="$1"
err="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$app" 2>&1 >/dev/null)"
code=$?
echo "$err"
[[ $code -ne 0 && $code -ne 124 ]] || { echo "exit code $code" >&2; exit 1; }
[[ $(wc -l <<<"$err") -eq 1 ]] || { echo "expected one line" >&2; exit 1; }
grep -q "no display" <<<"$err" && grep -q "xvfb-run" <<<"$err"
