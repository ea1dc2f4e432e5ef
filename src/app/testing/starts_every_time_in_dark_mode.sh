#!/usr/bin/env bash
# The program draws its window on every launch with the dark-mode choice
# saved and a session bus to find the keyring on: many short launches, a few
# at once, each ending itself after its first frame. A launch that stays
# alive without drawing fails the test instead of holding it.
#
#   starts_every_time_in_dark_mode.sh PROGRAM [LAUNCHES] [AT_ONCE]
set -euo pipefail
app="$1"
launches="${2:-240}"
lanes="${3:-8}"

if [[ -z "${CORVEL_LAUNCH_ROOT:-}" ]]; then
  root="$(mktemp -d)"
  trap 'rm -rf "$root"' EXIT
  # A bus of our own that starts no services: the keyring search gets its
  # answer (no Secret Service) at once, and nothing outlives the test.
  cat >"$root/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  CORVEL_LAUNCH_ROOT="$root" dbus-run-session --config-file="$root/bus.conf" -- "$0" "$app" "$launches" "$lanes"
  exit
fi

lane() {
  local n="$1" dir="$CORVEL_LAUNCH_ROOT/lane$1"
  mkdir -p "$dir/config/Corvel" "$dir/data" "$dir/run"
  chmod 700 "$dir/run"
  # One processor per lane: the program's threads then take turns, as on a
  # busy machine, which is where threads starting at once collide.
  local pin=""
  command -v taskset >/dev/null && pin="taskset -c $((n % $(nproc)))"
  for ((i = n; i < launches; i += lanes)); do
    # The choice is written as toggling Dark Mode writes it.
    printf '{"darkMode":true}\n' >"$dir/config/Corvel/settings.json"
    local code=0
    HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" \
      QT_QPA_PLATFORM=offscreen timeout -s KILL 60 $pin "$app" --quit-after-first-frame >"$dir/out" 2>&1 || code=$?
    if [[ $code -ne 0 ]] || ! grep -q "corvel: first frame after" "$dir/out"; then
      echo "launch $i: no first frame (exit code $code$([[ $code -eq 137 ]] && echo ', still running after 60 s'))"
      cat "$dir/out"
      return 1
    fi
  done
}

pids=()
for ((l = 0; l < lanes; ++l)); do
  lane "$l" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[[ $failed -eq 0 ]] && echo "$launches launches, each drew its window"
exit $failed
