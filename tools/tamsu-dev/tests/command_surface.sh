#!/bin/bash
# The command surface as `tamsu-dev command` shows it: the error object's bytes, every piece of
# managed state registered, and number arguments read whole.
# Usage: command_surface.sh TAMSU_DEV
set -euo pipefail
DEV=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

P="$WORK/profile"
mkdir -p "$P"

# The error object keeps the order kind, code, message, friendly.
if "$DEV" command stop_recording '{}' --profile "$P" >"$WORK/out" 2>"$WORK/err"; then fail "stop_recording without a recording succeeded"; fi
want='{"kind":"NotRecording","code":"TAMSU-E001","message":"not recording","friendly":"No recording is in progress."}'
[ "$(cat "$WORK/err")" = "$want" ] || fail "stop_recording error: $(cat "$WORK/err")"

# The reminder's state is managed as the program manages it.
"$DEV" command reminder_payload '{}' --profile "$P" >"$WORK/out" 2>"$WORK/err" || fail "reminder_payload: $(cat "$WORK/err")"
[ "$(cat "$WORK/out")" = "null" ] || fail "reminder_payload answered $(cat "$WORK/out")"

# A number with anything after it is refused, not read up to the first non-digit.
for argv in "jsonl-cut 12abc" "jsonl-cut 3x" "jsonl-cut -1" "jsonl-cut 1e3"; do
    # shellcheck disable=SC2086
    if echo '{"start_ms":1}' | "$DEV" $argv >"$WORK/out" 2>"$WORK/err"; then fail "$argv was accepted: $(cat "$WORK/out")"; fi
done
echo '{"start_ms":20}' | "$DEV" jsonl-cut 12 >"$WORK/out" || fail "jsonl-cut 12 failed"
if "$DEV" workflow history --limit 3x --skip 0 --profile "$P" >"$WORK/out" 2>"$WORK/err"; then fail "--limit 3x was accepted"; fi
echo ok
