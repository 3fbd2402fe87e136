#!/bin/bash
# `tamsu-dev live-forward` keeps its stand-in recording in a private folder of its own run, removed when it
# ends: a name planted in the temporary directory is never used, and nothing is left behind.
# Usage: live_forward_folder.sh TAMSU_DEV
set -euo pipefail
DEV=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$WORK/tmp" "$WORK/elsewhere"
ln -s "$WORK/elsewhere" "$WORK/tmp/tamsu-live-forward"
event='{"track":"mic","kind":{"type":"final","start_ms":0,"end_ms":900,"text":"hello","confidence":null}}'
for run in 1 2; do
    echo "$event" | TMPDIR="$WORK/tmp" "$DEV" live-forward >"$WORK/out.$run" 2>"$WORK/err.$run" &
done
wait %1 || fail "first run: $(cat "$WORK/err.1")"
wait %2 || fail "second run: $(cat "$WORK/err.2")"
roots=()
for run in 1 2; do
    root=$(sed -n 's/.*"recording_snapshot":.*"session_root":"\([^"]*\)".*/\1/p' "$WORK/out.$run")
    [ -n "$root" ] || fail "run $run printed no snapshot: $(cat "$WORK/out.$run")"
    case "$root" in "$WORK/tmp/tamsu-live-forward"*) fail "run $run used the planted name: $root" ;; esac
    [ ! -e "$(dirname "$root")" ] || fail "run $run left its folder: $(dirname "$root")"
    roots+=("$root")
done
[ "${roots[0]}" != "${roots[1]}" ] || fail "both runs used ${roots[0]}"
left=$(cd "$WORK/tmp" && ls -A)
[ "$left" = "tamsu-live-forward" ] || fail "left in the temporary directory: $left"
[ -z "$(ls -A "$WORK/elsewhere")" ] || fail "the planted folder was used: $(ls -A "$WORK/elsewhere")"
echo ok
