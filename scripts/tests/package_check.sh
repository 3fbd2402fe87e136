#!/usr/bin/env bash
# The Debian package from outside, touching none of the machine's installed files: built from the build
# folder BUILD (lintian must find no error), unpacked into a temporary root, its desktop entry and
# AppStream file validated, and the unpacked program started on a fresh profile in the user's XDG
# folders, under a display of its own, with no resource variable set: it must find its resources
# through the installed layout alone, reach "main window ready", and end with status 0 on SIGTERM.
# Usage: package_check.sh BUILD
set -uo pipefail
build=$(cd "${1:?usage: package_check.sh BUILD}" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
app=""
cleanup() {
  [ -z "$app" ] || kill -KILL "$app" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  printf 'FAIL: %s\n' "$1"
  [ ! -f "$tmp/out" ] || tail -n 40 "$tmp/out"
  exit 1
}

TAMSU_BUILD_DIR=$build TAMSU_PACKAGE_NO_BUILD=1 "$here/scripts/package" "$tmp/deb" >"$tmp/package.log" 2>&1 ||
  { cat "$tmp/package.log"; fail "scripts/package"; }
cat "$tmp/package.log"
deb=$(tail -n1 "$tmp/package.log")
dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x"
root=$tmp/root
for f in usr/bin/tamsu usr/share/applications/io.tamsu.Tamsu.desktop usr/share/metainfo/io.tamsu.Tamsu.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/io.tamsu.Tamsu.svg usr/share/icons/hicolor/256x256/apps/io.tamsu.Tamsu.png \
  usr/share/tamsu/THIRD-PARTY-LICENSES.txt usr/share/doc/tamsu/copyright usr/share/tamsu/scripts/download-embeddings \
  usr/share/tamsu/scripts/model-digests.json; do
  [ -e "$root/$f" ] || fail "the package has no $f"
done
desktop-file-validate "$root/usr/share/applications/io.tamsu.Tamsu.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.tamsu.Tamsu.metainfo.xml" >"$tmp/appstream" 2>&1 ||
  { cat "$tmp/appstream"; fail "appstreamcli validate"; }

# A user without root who runs an installed download script installs into the profile the program
# opens, never under /usr (the hub here is a closed port, so nothing is fetched).
if command -v setpriv >/dev/null; then
  chmod 0755 "$tmp"
  mkdir "$tmp/nobody" && chown 65534:65534 "$tmp/nobody"
  said=$(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$tmp/nobody" TAMSU_MODEL_HUB_BASE_URL=http://127.0.0.1:9 \
    "$root/usr/share/tamsu/scripts/download-embeddings" 2>&1) && fail "a download from a closed port succeeded"
  case "$said" in
    *"installing into $tmp/nobody/.local/share/tamsu/models/embeddings"*) ;;
    *) fail "a download run by nobody said: $said" ;;
  esac
  [ ! -e "$root/usr/share/tamsu/models/embeddings" ] || fail "a download run by nobody wrote under usr/share/tamsu"
fi

# A fresh user: every folder the program may write is under the temporary folder.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/.local/share XDG_CONFIG_HOME=$tmp/home/.config \
  XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset TAMSU_RESOURCE_DIR TAMSU_VOICEPRINT_DIR TAMSU_WHISPER_MODEL_DIR TAMSU_PARAKEET_MODEL_DIR TAMSU_VAD_MODEL_DIR \
  TAMSU_EMBED_DIR VOXSEG_MODELS_DIR TAMSU_PROFILE_DIR
"$here/scripts/in-xvfb" "$root/usr/bin/tamsu" >"$tmp/out" 2>&1 &
app=$!
log=""
for _ in $(seq 1 1200); do
  kill -0 "$app" 2>/dev/null || fail "the program ended before its main window was ready"
  log=$(grep -rl "main window ready" "$HOME" --include='*.log' 2>/dev/null | head -n1)
  [ -z "$log" ] || break
  sleep 0.1
done
[ -n "$log" ] || fail "no \"main window ready\" line in the profile's log"
grep -q "resource folder: $root/usr/share/tamsu" "$log" || { cat "$log"; fail "the resource folder is not the installed one"; }
if [ -d "$root/usr/share/tamsu/models/vad" ]; then
  grep -q "TAMSU_VAD_MODEL_DIR: $root/usr/share/tamsu/models/vad" "$log" || { cat "$log"; fail "the shipped voice gate is not used"; }
fi
kill -TERM "$app"
wait "$app"
code=$?
app=""
[ "$code" = 0 ] || { cat "$log"; fail "exit status $code after SIGTERM"; }
echo "package_check: ok ($(basename "$deb"))"
