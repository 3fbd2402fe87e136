#!/bin/bash
# One process changes the vault's passphrase in a loop (to the same one, so the other can still open
# it) while another saves webhook destinations: every destination reported saved is in the vault.
# Usage: vault_change_beside_edits.sh TAMSU_DEV
set -euo pipefail
DEV=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

EDITS=15
cd "$WORK"
export TAMSU_VAULT_PASSPHRASE='v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%'
export TAMSU_VAULT_NEW_PASSPHRASE="$TAMSU_VAULT_PASSPHRASE"
"$DEV" vault init --profile profile > /dev/null

( for i in $(seq 1 $EDITS); do "$DEV" vault change --profile profile > /dev/null 2>> change.err || echo "change $i failed" >> change.err; done ) &
CHANGE=$!
saved=0
for i in $(seq -w 1 $EDITS); do
    if echo "{\"name\":\"hook-$i\",\"enabled\":true,\"webhook_url\":\"https://example.com/$i\",\"auth\":{\"type\":\"none\"},\"payloads\":{\"summary\":true,\"notes\":true,\"transcript\":true}}" |
        "$DEV" integration upsert --profile profile > /dev/null 2>> upsert.err; then
        saved=$((saved + 1))
    fi
done
wait "$CHANGE"
[ ! -s change.err ] || fail "passphrase change: $(head -3 change.err)"
[ "$saved" = "$EDITS" ] || fail "only $saved of $EDITS destinations saved: $(head -3 upsert.err)"
listed=$("$DEV" integration list --profile profile | grep -o '"name":"hook-[0-9]*"' | sort -u | wc -l)
[ "$listed" = "$saved" ] || fail "$saved destinations reported saved, $listed in the vault"
echo "ok"
