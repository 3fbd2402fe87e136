# Sourced by the tool's test scripts: the failure line and the bounded wait for a file's lines.
fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits (bounded) until FILE has at least N lines.
wait_lines() {
    for _ in $(seq 600); do
        [ -f "$1" ] && [ "$(wc -l < "$1")" -ge "$2" ] && return 0
        sleep 0.1
    done
    fail "$1 never reached $2 lines"
}
