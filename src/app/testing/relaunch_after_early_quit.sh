#!/usr/bin/env bash
# Starting Corvel again soon after Quit opens a window. The studio is quit
# early, while its speech models are still being fetched, and started again
# 1.5 s later: the first process is gone within 5 s of Quit, and the second
# start shows its own window rather than handing its arguments to the one
# that is ending. The model hub is a loopback port that refuses (downloads
# retry, as offline) and then one that takes the connection and never
# answers (a stalled transfer). Quit is pressed twice, as an impatient user
# does. Runs on a virtual X display, driven with xdotool.
#
# Quit comes before any speech model loaded (none can be fetched), so the
# speech backend's module is not in the first process and it ends through the
# ordinary teardown, not the quick exit a loaded backend leads to: the bound
# is the teardown's own, as in a build that never takes that exit (the
# sanitizers'). The test checks the module is not loaded when Quit comes.
#
#   relaunch_after_early_quit.sh PROGRAM [SCREENSHOT_FOLDER]
set -euo pipefail
app="$1"
shots="${2:-}"

if [[ -z "${CORVEL_RELAUNCH_ROOT:-}" ]]; then
  for tool in xvfb-run xdotool sox python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps installs it)"; exit 1; }
  done
  root="$(mktemp -d)"
  trap 'rm -rf "$root"' EXIT
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY DISPLAY
  CORVEL_RELAUNCH_ROOT="$root" timeout -s KILL 400 \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$app" "$shots"
  exit
fi

root="$CORVEL_RELAUNCH_ROOT"
mkdir -p "$root/devices"
sox -q -n -r 48000 -c 2 -b 16 "$root/devices/studio.wav" synth 10 sine 440 sine 660 vol 0.5
export CORVEL_AUDIO_FILES="$root/devices"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

shot() {
  [[ -n "$shots" ]] || return 0
  command -v import >/dev/null || return 0
  mkdir -p "$shots"
  import -window root "$shots/$1.png" || true
}

# Running, not a zombie waiting to be reaped.
alive() {
  local state
  state="$(ps -o stat= -p "$1" 2>/dev/null || true)"
  [[ -n "$state" && "$state" != Z* ]]
}

# A process's window that is on screen, by title.
window_of() { xdotool search --onlyvisible --pid "$1" --name "$2" 2>/dev/null | tail -n 1; }

wait_for_window() {
  local pid="$1" title="$2" until=$((SECONDS + $3))
  while ((SECONDS < until)); do
    [[ -n "$(window_of "$pid" "$title")" ]] && return 0
    alive "$pid" || return 1
    sleep 0.1
  done
  return 1
}

# A model hub that takes connections and never says a word.
silent_hub() {
  python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$root/silent.port" &
  pids+=("$!")
  for ((i = 0; i < 100; ++i)); do
    [[ -s "$root/silent.port" ]] && break
    sleep 0.05
  done
  silent="http://127.0.0.1:$(cat "$root/silent.port")"
}

status=0
scenario() {
  local hub="$1" home="$root/$2"
  export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
  export REGISTRY_URL="$hub"
  mkdir -p "$XDG_CONFIG_HOME/Corvel" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # This machine records; the choice is remembered, so the studio opens at once.
  printf '{"launchMode":"cast"}\n' >"$XDG_CONFIG_HOME/Corvel/settings.json"

  "$app" >"$home/first.out" 2>&1 &
  local first=$!
  pids+=("$first")
  if ! wait_for_window "$first" '^Corvel' 60; then
    echo "$2: the first start showed no window"
    cat "$home/first.out"
    status=1
    return
  fi
  # The launch asks where today's files go; the user cancels the panel and
  # quits while the models are on their way.
  if wait_for_window "$first" '^Make Shoot Here$' 60; then
    sleep 1
    shot "$2-first-start"
    # Its Cancel button, from the panel's lower right corner.
    for ((i = 0; i < 10; ++i)); do
      local panel
      panel="$(window_of "$first" '^Make Shoot Here$')"
      [[ -n "$panel" ]] || break
      eval "$(xdotool getwindowgeometry --shell "$panel")"
      xdotool mousemove --window "$panel" $((WIDTH - 77)) $((HEIGHT - 51)) click 1
      sleep 0.5
    done
  fi
  sleep 3
  shot "$2-before-quit"
  if grep -q 'corvel_torch\.so' "/proc/$first/maps" 2>/dev/null; then
    echo "$2: the speech backend was loaded before Quit: its quick exit would stand for the teardown"
    status=1
  fi
  xdotool mousemove --window "$(window_of "$first" '^Corvel')" 200 600 click 1
  xdotool key --clearmodifiers ctrl+q
  local quit_ms
  quit_ms=$(date +%s%3N)
  (while alive "$first"; do sleep 0.02; done; date +%s%3N >"$home/first.gone") &
  sleep 0.3
  xdotool key --clearmodifiers ctrl+q
  shot "$2-after-quit"

  sleep 1.2
  "$app" >"$home/second.out" 2>&1 &
  local second=$!
  pids+=("$second")
  if ! wait_for_window "$second" '^Corvel' 60; then
    if alive "$second"; then
      echo "$2: the start 1.5 s after Quit is running but showed no window"
    else
      local code=0
      wait "$second" || code=$?
      echo "$2: the start 1.5 s after Quit ended (exit code $code) without a window"
    fi
    cat "$home/second.out"
    status=1
  else
    sleep 1
    shot "$2-second-start"
    echo "$2: the start 1.5 s after Quit showed its window"
  fi
  kill "$second" 2>/dev/null || true

  for ((i = 0; i < 300; ++i)); do
    [[ -s "$home/first.gone" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$home/first.gone" ]]; then
    echo "$2: the first process still runs 30 s after Quit"
    cat "$home/first.out"
    status=1
    return
  fi
  local gone_ms=$(($(cat "$home/first.gone") - quit_ms))
  echo "$2: the first process was gone $gone_ms ms after Quit"
  if ((gone_ms > 5000)); then
    echo "$2: that is more than 5 s"
    cat "$home/first.out"
    status=1
  fi
  local code=0
  wait "$first" || code=$?
  if ((code != 0)); then
    echo "$2: the first process ended with exit code $code"
    cat "$home/first.out"
    status=1
  fi
}

scenario "http://127.0.0.1:9" refusing-hub
silent_hub
scenario "$silent" silent-hub
exit $status
