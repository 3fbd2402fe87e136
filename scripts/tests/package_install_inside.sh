#!/bin/bash
# Run inside a fresh chroot by package_install_check.sh: installs DEB with apt-get as a user of the
# suite would, starts /usr/bin/tamsu as a normal user on a fresh home under an X server of its own to
# "main window ready" with the installed resource folder, ends it with SIGTERM (status 0), purges the
# package and finds nothing of it left.
# Usage: package_install_inside.sh DEB IN_XVFB
set -uo pipefail
deb=${1:?usage: package_install_inside.sh DEB IN_XVFB}
in_xvfb=${2:?usage: package_install_inside.sh DEB IN_XVFB}
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
fail() {
  printf 'FAIL: %s\n' "$1"
  exit 1
}
# Every path that names the program, but in the check's own folders and the user's home.
named_tamsu() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /home \) -prune -o -iname '*tamsu*' -print | sort
}

apt-get update -q >/dev/null || fail "apt-get update"
# The X server the check starts the program under; not one of the package's dependencies.
apt-get install -y -q --no-install-recommends xvfb xauth >/dev/null || fail "installing Xvfb"
useradd --create-home --shell /bin/bash tamsu-check || fail "useradd"
named_tamsu >/tmp/before
cd "$(dirname "$deb")" || exit 1
apt-get install -y -q --no-install-recommends "./$(basename "$deb")" >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log; fail "apt-get install ./$(basename "$deb")"; }
tail -n 1 /tmp/install.log

user_run() { runuser -u tamsu-check -- env -i HOME=/home/tamsu-check USER=tamsu-check PATH=/usr/bin:/bin \
  XDG_RUNTIME_DIR=/tmp/run-tamsu-check LC_ALL=C.UTF-8 "$@"; }
install -d -m 0700 -o tamsu-check -g tamsu-check /tmp/run-tamsu-check
cp "$in_xvfb" /tmp/in-xvfb && chmod 0755 /tmp/in-xvfb
user_run /tmp/in-xvfb /usr/bin/tamsu >/tmp/out 2>&1 &
app=$!
log=""
for _ in $(seq 1 1200); do
  kill -0 "$app" 2>/dev/null || { cat /tmp/out; fail "the program ended before its main window was ready"; }
  log=$(grep -rl "main window ready" /home/tamsu-check --include='*.log' 2>/dev/null | head -n1)
  [ -z "$log" ] || break
  sleep 0.1
done
[ -n "$log" ] || { kill -KILL "$app"; cat /tmp/out; fail "no \"main window ready\" line in the profile's log"; }
grep -E "version: |resource folder: |main window ready" "$log"
grep -q "resource folder: /usr/share/tamsu\$" "$log" || { cat "$log"; fail "the resource folder is not /usr/share/tamsu"; }
# The signal goes to the program itself; in-xvfb's runuser parent would not pass it on.
pid=$(pgrep -u tamsu-check -x tamsu) || fail "no tamsu process"
kill -TERM "$pid"
wait "$app"
code=$?
[ "$code" = 0 ] || { cat "$log"; fail "exit status $code after SIGTERM"; }
echo "SIGTERM: exit status 0"

# A user without root who runs an installed download script installs into the profile the program
# opens, never under /usr (the hub here is a closed port, so nothing is fetched).
apt-get install -y -q --no-install-recommends curl jq >/dev/null || fail "installing the download scripts' tools"
said=$(user_run TAMSU_MODEL_HUB_BASE_URL=http://127.0.0.1:9 /usr/share/tamsu/scripts/download-embeddings 2>&1) &&
  fail "a download from a closed port succeeded"
case "$said" in
  *"installing into /home/tamsu-check/.local/share/tamsu/models/embeddings"*) ;;
  *) fail "a download run by a user said: $said" ;;
esac
[ ! -e /usr/share/tamsu/models/embeddings ] || fail "a download run by a user wrote under /usr/share/tamsu"
echo "download script as a user: installs into the profile's models folder"

# The package's files, and what a download script run as root puts in /var/lib/tamsu, go with the purge.
dpkg -L tamsu | while read -r f; do [ -d "$f" ] || echo "$f"; done >/tmp/files
install -d /var/lib/tamsu/models/embeddings && echo model >/var/lib/tamsu/models/embeddings/model.onnx
apt-get purge -y -q tamsu >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "apt-get purge"; }
tail -n 1 /tmp/purge.log
left=$(while read -r f; do [ ! -e "$f" ] || echo "$f"; done </tmp/files)
[ -z "$left" ] || fail "the purge left the package's files: $left"
named_tamsu >/tmp/after
diff /tmp/before /tmp/after || fail "the purge left paths named after the program"
dpkg-query -W tamsu 2>/dev/null && fail "tamsu is still known to dpkg"
echo "purge: nothing left ($(wc -l </tmp/files) files, /var/lib/tamsu)"
