#!/bin/bash
# A `workflow run-queue --serve` killed with SIGKILL while the server holds the step's request: the next
# start runs the run again with attempts 2; killed again, the following start gives it up.
# Usage: workflow_run_queue_killed.sh TAMSU_DEV
set -euo pipefail
DEV=$1
WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
    if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
source "$(dirname "$0")/waits.sh"

cd "$WORK"
echo '[{"method":"POST","path":"/hook","replies":[{"status":200,"hold":true}]}]' > hold.json
"$DEV" fake-provider --script hold.json --log requests.log > server.out &
SERVER_PID=$!
wait_lines server.out 1
BASE=$(sed -n 's/.*"base_url":"\([^"]*\)".*/\1/p' server.out)

mkdir profile
"$DEV" vault init --machine --profile profile > /dev/null
HOOK=$(echo "{\"name\":\"Held hook\",\"enabled\":true,\"webhook_url\":\"$BASE/hook\",\"auth\":{\"type\":\"none\"},\"payloads\":{\"summary\":true,\"notes\":true,\"transcript\":true}}" |
    "$DEV" integration upsert --profile profile | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
SESSION=$("$DEV" library note '{"notes_md":"hello","tag_ids":[]}' --profile profile | tr -d '"')
echo "{\"id\":\"\",\"name\":\"Held\",\"enabled\":true,\"trigger\":\"imported\",\"condition\":{\"type\":\"all\",\"children\":[]},\"actions\":[{\"type\":\"push_integration\",\"integration_id\":\"$HOOK\"}],\"created_at_unix_seconds\":0}" |
    "$DEV" workflow upsert --profile profile > /dev/null
[ "$("$DEV" workflow enqueue imported "$SESSION" --profile profile)" = '{"queued":1}' ] || fail "nothing queued"

attempts() { "$DEV" workflow queue --profile profile | sed -n 's/.*"attempts":\([0-9]*\).*/\1/p'; }
for round in 1 2; do
    "$DEV" workflow run-queue --serve --profile profile > "serve$round.out" &
    RUN_PID=$!
    wait_lines requests.log "$round"
    kill -9 "$RUN_PID"
    wait "$RUN_PID" 2>/dev/null || true
    [ "$(attempts)" = "$round" ] || fail "round $round: attempts $(attempts)"
    grep -q '"status":"running"' "serve$round.out" || fail "round $round: no running event"
done
"$DEV" workflow run-queue --profile profile > last.out
[ ! -s last.out ] || fail "a given-up run announced itself: $(cat last.out)"
[ "$("$DEV" workflow queue --profile profile)" = "[]" ] || fail "the run is still queued"
"$DEV" workflow history --limit 5 --skip 0 --profile profile | grep -q '"status":"gave-up","steps":\[\]' || fail "no gave-up record"
[ "$(wc -l < requests.log)" = 2 ] || fail "the run was sent $(wc -l < requests.log) times"
echo "ok"
