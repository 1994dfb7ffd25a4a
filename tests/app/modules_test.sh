#!/usr/bin/env bash
# The module order holds on this tree, and the check finds each kind of
# fault when one is put into a copy of it: an include against the order
# (quoted or angled), a library link against it, a circle, a folder the
# order leaves out.
#   modules_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
check=$source_dir/scripts/check-modules
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$check" "$source_dir"

failures=0
# expect_fault NAME MESSAGE COMMAND...: COMMAND breaks a fresh copy of src/
# (its working folder), and the check must fail saying MESSAGE.
expect_fault() {
  local name=$1 message=$2
  shift 2
  rm -rf "$scratch/src" && cp -r "$source_dir/src" "$scratch/src"
  (cd "$scratch/src" && "$@")
  local out status=0
  out=$("$check" "$scratch" 2>&1) || status=$?
  if ((status == 0)) || ! grep -qF -- "$message" <<<"$out"; then
    echo "FAIL: $name: wanted a failure saying \"$message\", got status $status:"
    echo "$out"
    failures=$((failures + 1))
  fi
}
append() { printf '%s\n' "$2" >>"$1"; }

expect_fault "base includes the top" "src/platform/log.hpp:" append platform/log.hpp '#include "app/run.hpp"'
expect_fault "angled include upwards" "proxy reaches updates" append proxy/proxy.cpp '#include <updates/updates.hpp>'
expect_fault "link upwards" "torvane_shell links torvane_device" \
  append shell/CMakeLists.txt $'target_link_libraries(torvane_shell\n  PRIVATE torvane_device)'
expect_fault "circle" "circle between src/ folders: device workspace" \
  append workspace/workspace.cpp '#include "device/device.hpp"'
expect_fault "folder out of the order" "src/extra: missing from the order" mkdir extra

((failures == 0)) || exit 1
echo "every fault found"
