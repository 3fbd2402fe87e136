#!/usr/bin/env bash
# The model download scripts against a loopback hub (model_hub.py) serving a generated file: a user's run
# installs into the user's profile and the program finds it there, root's run into /var/lib/tamsu/models;
# an endless body stops at the announced size, a 2 bytes/s body is timed out, and a SIGKILL of the script
# leaves no curl behind and no target folder, and the next run removes the staging folder it left.
# Usage: download_models.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$1
repo=BAAI/bge-small-en-v1.5
commit=0123456789abcdef0123456789abcdef01234567

tmp=$(mktemp -d)
chmod 0755 "$tmp"
# shellcheck source=scripts/lib/other_user.sh
. "$here/../lib/other_user.sh"
# What another user runs is copied here: the checkout may lie below a folder that user cannot enter.
scripts=$tmp/scripts
readable_copy "$scripts" 0755 "$here/../download-models" "$here/../download-embeddings"
readable_copy "$scripts" 0644 "$here/../model-digests.json"
dev=
if [ -x "$build/tools/tamsu-dev/tamsu-dev" ]; then
  dev=$tmp/bin/tamsu-dev
  readable_copy "$tmp/bin" 0755 "$build/tools/tamsu-dev/tamsu-dev"
  sanitizer_options_readable_from "$tmp"
fi
hub=
cleanup() {
  [ -z "$hub" ] || kill "$hub" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  printf 'FAIL: %s\n' "$1"
  [ ! -f "$tmp/out" ] || cat "$tmp/out"
  exit 1
}

head -c 300000 /dev/urandom >"$tmp/model.onnx"
printf '{"model":{"type":"WordPiece"}}' >"$tmp/tokenizer.json"
chmod 0644 "$tmp/model.onnx" "$tmp/tokenizer.json"
export TAMSU_MODEL_DIGESTS=/dev/null
unset TAMSU_PROFILE_DIR XDG_DATA_HOME XDG_CONFIG_HOME TAMSU_RESOURCE_DIR TAMSU_EMBED_DIR

# A hub serving its body in MODE; its address in TAMSU_MODEL_HUB_BASE_URL.
serve() {
  [ -z "$hub" ] || { kill "$hub"; wait "$hub" 2>/dev/null; }
  rm -f "$tmp/port" "$tmp/mark"
  python3 "$here/model_hub.py" "$repo" "$commit" "$1" "$tmp/mark" onnx/model.onnx="$tmp/model.onnx" \
    tokenizer.json="$tmp/tokenizer.json" >"$tmp/port" &
  hub=$!
  for _ in $(seq 1 100); do
    [ -s "$tmp/port" ] && break
    sleep 0.1
  done
  [ -s "$tmp/port" ] || fail "the hub did not start"
  export TAMSU_MODEL_HUB_BASE_URL="http://127.0.0.1:$(cat "$tmp/port")"
}
installed_from_hub() {
  cmp -s "$1/model.onnx" "$tmp/model.onnx" && cmp -s "$1/tokenizer.json" "$tmp/tokenizer.json"
}
# What models/ holds: names, one a line.
left_in() { ls -A "$1"; }

# A user without root: the default is the profile the program opens, and the program finds it there.
serve whole
home=$tmp/home
mkdir -m 0755 "$home" && chown 65534:65534 "$home"
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$home" "$@"; }
as_user "$scripts/download-embeddings" >"$tmp/out" 2>&1 || fail "a user's download failed"
profile=$home/.local/share/tamsu
installed_from_hub "$profile/models/embeddings" || fail "the user's download is not in $profile/models/embeddings"
[ "$(stat -c %a "$profile")" = 700 ] || fail "the profile the script made is not private"
[ "$(left_in "$profile/models")" = embeddings ] || fail "left in models/: $(left_in "$profile/models")"
if [ -n "$dev" ]; then
  as_user "$dev" command model_families_status '{}' >"$tmp/out" 2>&1 || fail "model_families_status"
  jq -e --arg f "$profile/models/embeddings" '.[] | select(.family == "search") | .installed and .folder == $f' "$tmp/out" >/dev/null ||
    fail "the program does not find the user's search model in the profile"
fi

# A profile moved elsewhere (bootstrap.json names it, "~/" as the program writes it) is the one installed into.
as_user sh -c 'mkdir -p "$HOME/.config/tamsu" && printf "{\"schema_version\":1,\"profile_dir\":\"~/moved\"}" >"$HOME/.config/tamsu/bootstrap.json"'
as_user "$scripts/download-embeddings" >"$tmp/out" 2>&1 || fail "a download into a moved profile failed"
installed_from_hub "$home/moved/models/embeddings" || fail "the download did not follow bootstrap.json"

# Root: /var/lib/tamsu/models, seen here in a mount namespace of its own so the machine's stays untouched.
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  unshare -m sh -c 'mount -t tmpfs tmpfs /var/lib && "$1/download-embeddings" && cmp -s /var/lib/tamsu/models/embeddings/model.onnx "$2" &&
    [ "$(stat -c %a /var/lib/tamsu/models/embeddings/model.onnx)" = 644 ]' sh "$scripts" "$tmp/model.onnx" >"$tmp/out" 2>&1 ||
    fail "root's download is not in /var/lib/tamsu/models/embeddings"
else
  echo "root's default not checked: no root or no mount namespace here"
fi

# An endless body: stopped at the first byte past the announced size, nothing installed.
serve endless
"$scripts/download-embeddings" --profile "$tmp/endless" >"$tmp/out" 2>&1 && fail "an endless body was installed"
grep -q "onnx/model.onnx is larger than the 300000 bytes announced for it: stopped at byte 300001, nothing installed" "$tmp/out" ||
  fail "an endless body was not stopped at its announced size"
[ ! -e "$tmp/endless" ] || fail "an endless body left $(ls -A "$tmp/endless")"

# 2 bytes a second: timed out by the low-speed limit.
serve slow
TAMSU_DOWNLOAD_STALL_SECONDS=2 "$scripts/download-embeddings" --profile "$tmp/slow" >"$tmp/out" 2>&1 && fail "a slow body was installed"
grep -q "download of onnx/model.onnx failed: curl: (28) Operation too slow" "$tmp/out" || fail "a slow body was not timed out"
[ ! -e "$tmp/slow" ] || fail "a slow body left $(ls -A "$tmp/slow")"

# SIGKILL of the script alone, half way through a body: its curl goes with it, no target folder is
# left, and the next run removes the staging folder and installs.
serve hold
set -m
"$scripts/download-embeddings" --profile "$tmp/killed" >"$tmp/out" 2>&1 &
script=$!
set +m
for _ in $(seq 1 300); do
  [ -e "$tmp/mark" ] && break
  sleep 0.1
done
[ -e "$tmp/mark" ] || fail "the held download did not start"
pgrep -g "$script" -x curl >/dev/null || fail "no curl in the script's process group"
kill -KILL "$script"
wait "$script" 2>/dev/null
for _ in $(seq 1 100); do
  pgrep -g "$script" >/dev/null || break
  sleep 0.1
done
pgrep -g "$script" -a && fail "a SIGKILL of the script left the processes above"
[ ! -e "$tmp/killed/models/embeddings" ] || fail "a killed download left models/embeddings"
stale=$(left_in "$tmp/killed/models")
case "$stale" in .staging-embeddings.*) ;; *) fail "the killed run left: $stale" ;; esac
serve whole
"$scripts/download-embeddings" --profile "$tmp/killed" >"$tmp/out" 2>&1 || fail "the run after a killed one failed"
grep -q "removed $tmp/killed/models/$stale, left by an earlier run that did not finish" "$tmp/out" || fail "the stale staging folder was not named"
[ "$(left_in "$tmp/killed/models")" = embeddings ] || fail "left after the next run: $(left_in "$tmp/killed/models")"
installed_from_hub "$tmp/killed/models/embeddings" || fail "the run after a killed one installed other bytes"

# Two runs at once on one folder: the second is refused while the first holds its lock.
serve hold
"$scripts/download-embeddings" --profile "$tmp/twice" >"$tmp/first" 2>&1 &
first=$!
for _ in $(seq 1 300); do
  [ -e "$tmp/mark" ] && break
  sleep 0.1
done
"$scripts/download-embeddings" --profile "$tmp/twice" >"$tmp/out" 2>&1 && fail "a second run at once succeeded"
grep -q "another download into $tmp/twice/models is running" "$tmp/out" || fail "the second run did not say why"
kill -TERM "$first"
wait "$first" 2>/dev/null
grep -q "terminated: nothing installed in $tmp/twice/models/embeddings" "$tmp/first" || { cat "$tmp/first"; fail "SIGTERM"; }
[ ! -e "$tmp/twice" ] || fail "a terminated run left $(ls -A "$tmp/twice")"
echo "download_models: ok"
