#!/bin/bash
# Run inside a fresh chroot by package_install_check.sh: installs DEB with apt-get as a user of the
# suite would; a normal user runs an installed download script against a loopback hub (MODEL_HUB)
# serving a generated model, with only the hub's address set; the user starts /usr/bin/tamsu on a fresh
# home under an X server of its own to "main window ready" with the installed resource folder, and its
# log names the shipped voice gate, which loads, and the model in the user's profile; SIGTERM ends it
# (status 0). Root's run of the same script installs into /var/lib/tamsu/models; the purge removes the
# package and that, and finds nothing of either left.
# Usage: package_install_inside.sh DEB IN_XVFB MODEL_HUB
set -uo pipefail
usage="usage: package_install_inside.sh DEB IN_XVFB MODEL_HUB"
deb=${1:?$usage}
in_xvfb=${2:?$usage}
model_hub=${3:?$usage}
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
hub=
fail() {
  printf 'FAIL: %s\n' "$1"
  [ -z "$hub" ] || kill "$hub" 2>/dev/null
  exit 1
}
# Every path that names the program, but in the check's own folders and the user's home.
named_tamsu() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /home \) -prune -o -iname '*tamsu*' -print | sort
}
user=tamsu-check
home=/home/$user
user_models=$home/.local/share/tamsu/models
resources=/usr/share/tamsu
scripts=$resources/scripts

apt-get update -q >/dev/null || fail "apt-get update"
# The X server the program runs under and the loopback hub's interpreter, which are no dependencies of
# the package; curl and jq, which the download scripts need (the package recommends them).
apt-get install -y -q --no-install-recommends xvfb xauth python3 curl jq >/dev/null || fail "installing Xvfb, python3, curl and jq"
useradd --create-home --shell /bin/bash "$user" || fail "useradd"

# The hub: a generated model under the names the search family's script asks for.
repo=BAAI/bge-small-en-v1.5
commit=0123456789abcdef0123456789abcdef01234567
served=/tmp/hub
mkdir -p "$served"
head -c 300000 /dev/urandom >"$served/model.onnx"
printf '{"model":{"type":"WordPiece"}}' >"$served/tokenizer.json"
python3 -B "$model_hub" "$repo" "$commit" whole "$served/mark" onnx/model.onnx="$served/model.onnx" \
  tokenizer.json="$served/tokenizer.json" >"$served/port" &
hub=$!
for _ in $(seq 1 300); do
  [ -s "$served/port" ] && break
  kill -0 "$hub" 2>/dev/null || fail "the model hub ended before it listened"
  sleep 0.1
done
[ -s "$served/port" ] || fail "the model hub did not start"
hub_url=http://127.0.0.1:$(cat "$served/port")
installed_from_hub() {
  cmp -s "$1/model.onnx" "$served/model.onnx" && cmp -s "$1/tokenizer.json" "$served/tokenizer.json"
}

named_tamsu >/tmp/before
cd "$(dirname "$deb")" || exit 1
apt-get install -y -q --no-install-recommends "./$(basename "$deb")" >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log; fail "apt-get install ./$(basename "$deb")"; }
tail -n 1 /tmp/install.log

user_run() { runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin \
  XDG_RUNTIME_DIR=/tmp/run-$user LC_ALL=C.UTF-8 "$@"; }

# A user without root runs an installed download script with nothing but the hub's address: it
# installs into the profile the program opens, and nothing of it lands under /usr.
find /usr -xdev | sort >/tmp/usr-before
said=$(user_run TAMSU_MODEL_HUB_BASE_URL="$hub_url" "$scripts/download-embeddings" 2>&1) ||
  { printf '%s\n' "$said"; fail "the download run by a user failed"; }
printf '%s\n' "$said" | grep -qxF "download-embeddings: installed model.onnx tokenizer.json in $user_models/embeddings" ||
  { printf '%s\n' "$said"; fail "the download run by a user did not say it installed into $user_models/embeddings"; }
installed_from_hub "$user_models/embeddings" || fail "$user_models/embeddings does not hold the hub's files"
[ "$(stat -c %U "$user_models/embeddings/model.onnx")" = "$user" ] || fail "the user's model is not the user's"
find /usr -xdev | sort >/tmp/usr-after
diff /tmp/usr-before /tmp/usr-after >/tmp/usr-diff || { cat /tmp/usr-diff; fail "the download run by a user changed /usr"; }
echo "download script as a user: installed the hub's model.onnx and tokenizer.json in $user_models/embeddings, nothing under /usr"

install -d -m 0700 -o "$user" -g "$user" "/tmp/run-$user"
cp "$in_xvfb" /tmp/in-xvfb && chmod 0755 /tmp/in-xvfb
user_run /tmp/in-xvfb /usr/bin/tamsu >/tmp/out 2>&1 &
app=$!
log=""
for _ in $(seq 1 1200); do
  kill -0 "$app" 2>/dev/null || { cat /tmp/out; fail "the program ended before its main window was ready"; }
  log=$(grep -rl "main window ready" "$home" --include='*.log' 2>/dev/null | head -n1)
  [ -z "$log" ] || break
  sleep 0.1
done
[ -n "$log" ] || { kill -KILL "$app"; cat /tmp/out; fail "no \"main window ready\" line in the profile's log"; }
# The gate it would use is loaded once at start, beside the window.
gate=$resources/models/vad/silero_vad_v5.onnx
for _ in $(seq 1 1200); do
  grep -qF "voice gate: loaded $gate" "$log" && break
  grep -F "voice gate: $gate does not load" "$log" && fail "the shipped voice gate does not load"
  kill -0 "$app" 2>/dev/null || { cat "$log"; fail "the program ended before it loaded its voice gate"; }
  sleep 0.1
done
grep -E "version: |resource folder: |TAMSU_VAD_MODEL_DIR: |model family (voice_gate|search): |voice gate: |main window ready" "$log"
expect_line() { grep -qF "$1" "$log" || { cat "$log"; fail "$2"; }; }
expect_line "resource folder: $resources" "the resource folder is not $resources"
expect_line "TAMSU_VAD_MODEL_DIR: $resources/models/vad" "the set-up does not name $resources/models/vad"
expect_line "model family voice_gate: installed in $resources/models/vad" "the program does not take its voice gate from $resources/models/vad"
expect_line "voice gate: loaded $gate" "the voice gate did not load from $gate"
expect_line "model family search: installed in $user_models/embeddings" "the program does not find the user's search model in $user_models/embeddings"
echo "voice gate: the installed program loads $gate"
echo "download script as a user: the installed program finds the search model in $user_models/embeddings"
# The signal goes to the program itself; in-xvfb's runuser parent would not pass it on.
pid=$(pgrep -u "$user" -x tamsu) || fail "no tamsu process"
kill -TERM "$pid"
wait "$app"
code=$?
[ "$code" = 0 ] || { cat "$log"; fail "exit status $code after SIGTERM"; }
echo "SIGTERM: exit status 0"

# Root's run of the same script installs for every user into /var/lib/tamsu/models.
said=$(env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 TAMSU_MODEL_HUB_BASE_URL="$hub_url" \
  "$scripts/download-embeddings" 2>&1) || { printf '%s\n' "$said"; fail "the download run by root failed"; }
installed_from_hub /var/lib/tamsu/models/embeddings || { printf '%s\n' "$said"; fail "root's download is not in /var/lib/tamsu/models/embeddings"; }
echo "download script as root: installed the hub's model.onnx and tokenizer.json in /var/lib/tamsu/models/embeddings"
kill "$hub" 2>/dev/null
wait "$hub" 2>/dev/null
hub=

# The package's files, and what root's download put in /var/lib/tamsu, go with the purge.
dpkg -L tamsu | while read -r f; do [ -d "$f" ] || echo "$f"; done >/tmp/files
apt-get purge -y -q tamsu >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "apt-get purge"; }
tail -n 1 /tmp/purge.log
left=$(while read -r f; do [ ! -e "$f" ] || echo "$f"; done </tmp/files)
[ -z "$left" ] || fail "the purge left the package's files: $left"
[ ! -e /var/lib/tamsu ] || fail "the purge left /var/lib/tamsu: $(find /var/lib/tamsu | head -n 5)"
named_tamsu >/tmp/after
diff /tmp/before /tmp/after || fail "the purge left paths named after the program"
dpkg-query -W tamsu 2>/dev/null && fail "tamsu is still known to dpkg"
echo "purge: nothing left ($(wc -l </tmp/files) files, and root's download in /var/lib/tamsu/models/embeddings)"
