#!/bin/bash
# Two `commands` runs on one profile at once, each creating tags, workflows and webhook destinations:
# every call answers, and once both have ended every one of them is stored.
# Usage: two_processes_one_profile.sh TAMSU_DEV
set -euo pipefail
DEV=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

EDITS=200
# Every destination re-seals the vault with the full key derivation, so fewer of those.
DESTINATIONS=10

cd "$WORK"
mkdir profile
echo 3d1219c7c4c5404aaa1f6d2a48adfda4 > machine-id
"$DEV" vault init --machine --profile profile --machine-id-file machine-id > /dev/null

for w in a b; do
    for i in $(seq -w 1 $EDITS); do
        echo "create_tag {\"req\":{\"name\":\"$w-$i\",\"color_hex\":\"#aabbcc\"}}"
        echo "workflow_upsert {\"req\":{\"id\":\"\",\"name\":\"$w-$i\",\"enabled\":true,\"trigger\":\"imported\",\"condition\":{\"type\":\"all\",\"children\":[]},\"actions\":[{\"type\":\"push_integration\",\"integration_id\":\"i\"}],\"created_at_unix_seconds\":0}}"
    done > "$w.script"
    for i in $(seq -w 1 $DESTINATIONS); do
        echo "upsert_integration {\"req\":{\"name\":\"$w-$i\",\"enabled\":true,\"webhook_url\":\"https://example.com/$w-$i\",\"auth\":{\"type\":\"none\"},\"payloads\":{\"summary\":true,\"notes\":true,\"transcript\":true}}}"
    done >> "$w.script"
done

# Both start before either is waited for; each runs its script to the end.
"$DEV" commands --profile profile --machine-id-file machine-id < a.script > a.out 2> a.err &
A=$!
"$DEV" commands --profile profile --machine-id-file machine-id < b.script > b.out 2> b.err &
B=$!
wait "$A" || fail "first run: $(tail -3 a.err)"
wait "$B" || fail "second run: $(tail -3 b.err)"

for w in a b; do
    answered=$(grep -c '"id":"' "$w.out" || true)
    [ "$answered" = $((2 * EDITS + DESTINATIONS)) ] || fail "run $w answered $answered calls: $(grep -v '"id":"' "$w.out" | head -3)"
done

count() { "$DEV" command "$1" '{}' --profile profile --machine-id-file machine-id | grep -o "\"name\":\"[ab]-[0-9]*\"" | sort -u | wc -l; }
[ "$(count list_tags)" = $((2 * EDITS)) ] || fail "tags: $(count list_tags) of $((2 * EDITS))"
[ "$(count workflows_list)" = $((2 * EDITS)) ] || fail "workflows: $(count workflows_list) of $((2 * EDITS))"
[ "$(count list_integrations)" = $((2 * DESTINATIONS)) ] || fail "destinations: $(count list_integrations) of $((2 * DESTINATIONS))"
echo "ok"
