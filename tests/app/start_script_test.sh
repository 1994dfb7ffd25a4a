#!/usr/bin/env bash
# The start script's part on a machine without a display: it saves one
# screenshot of the settled page, and Ctrl+C (SIGINT to the terminal's
# process group) ends the program and everything started for it.
#   start_script_test.sh SOURCE_DIR PROGRAM
set -euo pipefail
source_dir=$1 program=$2
root=$(mktemp -d)
leader=
cleanup() {
  [[ -n $leader ]] && kill -KILL -- "-$leader" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$root/out" >&2; exit 1; }
mkdir -p "$root"/{run,data,cache,config,home}
chmod 700 "$root/run"
export XDG_RUNTIME_DIR=$root/run XDG_DATA_HOME=$root/data XDG_CACHE_HOME=$root/cache \
  XDG_CONFIG_HOME=$root/config HOME=$root/home
unset DISPLAY WAYLAND_DISPLAY TORVANE_TEST_CONTROL

# A session of its own stands in for the terminal.
setsid "$source_dir/tests/support/with-display" "$source_dir/scripts/run-on-virtual-display" \
  "$program" "$root/shot.png" >"$root/out" 2>&1 &
leader=$!
for _ in $(seq 1200); do
  grep -q 'screenshot of the window saved' "$root/out" && break
  kill -0 "$leader" 2>/dev/null || fail "ended before the screenshot"
  sleep 0.1
done
grep -q "screenshot of the window saved to $root/shot.png" "$root/out" || fail "no screenshot"
[[ $(identify -format '%m %w %h' "$root/shot.png") == "PNG 1120 760" ]] || fail "not a picture of the window"
session=$(ps -s "$leader" -o comm= | sort | tr '\n' ' ')
for name in Xvfb openbox TorvaneFenwold; do
  [[ " $session " == *" $name "* ]] || fail "$name is not running: $session"
done

kill -INT -- "-$leader"
for _ in $(seq 100); do
  [[ -z $(ps -s "$leader" -o pid=) ]] && { leader=; exit 0; }
  sleep 0.1
done
fail "still running after Ctrl+C: $(ps -s "$leader" -o pid=,comm= | tr '\n' ' ')"
