#!/bin/sh
# scripts/in-xvfb: the program gets a display of its own; a SIGTERM sent to the script reaches the
# program once, and the script ends with the program's status; the X server goes with it.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  printf 'FAIL: %s\n' "$1"
  cat "$tmp/out" 2>/dev/null
  exit 1
}
# The program: notes its display and each SIGTERM, and ends with 0 on the first.
cat >"$tmp/program" <<PROGRAM
#!/bin/sh
trap 'echo term >>"$tmp/signals"; exit 0' TERM
xdotool getdisplaygeometry >"$tmp/geometry" || exit 3
echo "\$DISPLAY" >"$tmp/display"
while :; do sleep 0.1; done
PROGRAM
chmod +x "$tmp/program"
"$root/scripts/in-xvfb" "$tmp/program" >"$tmp/out" 2>&1 &
script=$!
i=0
until [ -s "$tmp/display" ]; do
  kill -0 "$script" 2>/dev/null || fail "the script ended before the program ran"
  i=$((i + 1))
  [ $i -lt 600 ] || fail "the program did not start"
  sleep 0.1
done
display=$(cat "$tmp/display")
case "$display" in :[0-9]*) ;; *) fail "display \"$display\"" ;; esac
kill -TERM "$script"
wait "$script"
code=$?
[ "$code" = 0 ] || fail "exit status $code after SIGTERM, want the program's 0"
[ "$(cat "$tmp/signals")" = term ] || fail "the program saw: $(cat "$tmp/signals")"
[ ! -e "/tmp/.X${display#:}-lock" ] || fail "the X server of $display is still there"
echo "scripts/in-xvfb: ok"
