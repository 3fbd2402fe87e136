#!/bin/sh
# scripts/run without a graphical session: the message naming both ways, exit status 2, and no build
# folder made (it stops before the set-up and the build).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$(env -u DISPLAY -u WAYLAND_DISPLAY TAMSU_BUILD_DIR="$tmp/build" "$root/scripts/run" 2>&1)
code=$?
fail() {
  printf 'FAIL: %s\n%s\n' "$1" "$out"
  exit 1
}
[ "$code" = 2 ] || fail "exit status $code, want 2"
printf '%s\n' "$out" | grep -qF 'scripts/run --xvfb' || fail "the virtual display is not named"
printf '%s\n' "$out" | grep -qF 'tamsu-dev ui serve' || fail "the browser way is not named"
# scripts/run builds only the program: the browser way says how the developer tool is built.
printf '%s\n' "$out" | grep -qF "cmake --build $tmp/build --target tamsu-dev && $tmp/build/tools/tamsu-dev/tamsu-dev ui serve" ||
  fail "the developer tool's build is not named"
[ ! -e "$tmp/build" ] || fail "a build folder was made"
echo "scripts/run without a display: ok"
