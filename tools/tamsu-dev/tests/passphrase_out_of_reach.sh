#!/bin/bash
# A passphrase handed over in TAMSU_VAULT_PASSPHRASE: each long-running path that holds a vault is
# not dumpable and its /proc/PID/environ holds neither the passphrase nor the variable, while a later
# unlock still finds the passphrase. The kernel gives a process's /proc files to root once it is not
# dumpable, so the paths run under another user than root (nobody, when this runs as root), and a
# plain process started the same way shows that the check tells the two apart.
# Usage: passphrase_out_of_reach.sh TAMSU_DEV
set -euo pipefail
DEV=$1
WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
source "$(dirname "$0")/waits.sh"

export TAMSU_VAULT_PASSPHRASE='Qm2!xLp9@Rt4-out-of-reach'
RUNNER=$(id -u)
AS_RUNNER=()
if [ "$RUNNER" = 0 ]; then
    RUNNER=65534
    chmod 755 "$WORK"
    AS_RUNNER=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$WORK/home")
    # The checkout may lie below a folder only its owner enters: the runner runs a copy.
    # shellcheck source=scripts/lib/other_user.sh
    source "$(dirname "$0")/../../../scripts/lib/other_user.sh"
    readable_copy "$WORK/bin" 0755 "$DEV"
    DEV=$WORK/bin/tamsu-dev
    sanitizer_options_readable_from "$WORK"
fi
# Starts the command as the runner in the background (one process: setpriv and env exec it), its pid
# last in PIDS. Standard input is named, or a background command would read /dev/null.
spawn() {
    "${AS_RUNNER[@]}" "$@" <&0 3>&- &
    PIDS+=($!)
}
# Waits for the last process started, which must end with status 0.
expect_end() {
    local pid=${PIDS[-1]}
    wait "$pid" || fail "$1 ended with status $?"
    unset 'PIDS[-1]'
}
cd "$WORK"
mkdir -p home profile
chown -R "$RUNNER" home profile
"${AS_RUNNER[@]}" "$DEV" vault init --profile profile > /dev/null

# NAME PID DUMPABLE: the process's /proc files belong to the runner when dumpable, to root when not;
# its starting environment, readable only by root, holds the passphrase only when dumpable (the
# plain process).
expect_process() {
    local owner
    owner=$(stat -c %u "/proc/$2/environ")
    if [ "$3" = yes ]; then
        [ "$owner" = "$RUNNER" ] || fail "$1: /proc owned by $owner, not by the runner $RUNNER"
    else
        [ "$owner" = 0 ] || fail "$1 is dumpable (/proc owned by $owner)"
    fi
    [ "$(id -u)" = 0 ] || return 0
    if [ "$3" = yes ]; then
        grep -qa "$TAMSU_VAULT_PASSPHRASE" "/proc/$2/environ" || fail "$1: the plain process does not show the passphrase"
    else
        ! grep -qa "$TAMSU_VAULT_PASSPHRASE" "/proc/$2/environ" || fail "$1: /proc/$2/environ holds the passphrase"
        ! grep -qa TAMSU_VAULT_PASSPHRASE "/proc/$2/environ" || fail "$1: /proc/$2/environ names the variable"
    fi
}

spawn sleep 600
# Until setpriv and env have made way for it.
for _ in $(seq 600); do [ "$(cat "/proc/${PIDS[-1]}/comm")" = sleep ] && break; sleep 0.1; done
expect_process "a plain process" "${PIDS[-1]}" yes

# The bridge's address line is printed once the profile's state is built and set up.
spawn "$DEV" ui serve --profile profile > serve.out 2> serve.err
wait_lines serve.out 1
grep -q '"url"' serve.out || fail "ui serve: $(cat serve.out)"
expect_process "ui serve" "${PIDS[-1]}" no
kill -TERM "${PIDS[-1]}"
expect_end "ui serve"

# Standard input through a FIFO this shell holds open read-write, so neither open waits; closing it
# ends the input.
# The status line follows the unlock; a lock and an unlock later, the held passphrase opens it again.
mkfifo mcp.in
exec 3<> mcp.in
spawn "$DEV" mcp serve --profile profile < mcp.in > mcp.out 2> mcp.err
wait_lines mcp.out 1
expect_process "mcp serve" "${PIDS[-1]}" no
printf 'lock\nunlock\n' >&3
wait_lines mcp.out 3
[ "$(sed -n 3p mcp.out)" = null ] || fail "mcp serve: the unlock after the lock failed: $(cat mcp.err)"
exec 3>&-
expect_end "mcp serve"

echo "ok"
