#!/usr/bin/env bash
# The Debian package as a user of SUITE gets it: built in the clean SUITE chroot (scripts/package,
# lintian finding no error), holding the voice gate with its pinned digest, its desktop entry and
# AppStream file validated by the suite's own tools, then installed with apt-get into a fresh copy of the
# suite's base, where a normal user's run of an installed download script fetches a generated model from
# a loopback hub into the profile, the program started as that user to "main window ready" on the
# installed resource folder loads the shipped voice gate and finds that model, SIGTERM ends it, root's
# run of the script installs into /var/lib/tamsu/models, and the purge leaves nothing of either.
# Usage: package_install_check.sh [SUITE]   (default unstable; run as root)
# TAMSU_PACKAGE_DEB=FILE checks that package instead of building one.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib/chroot.sh
. "$here/scripts/lib/chroot.sh"
suite=${1:-unstable}
started=$(date +%s)
fail() {
  printf 'FAIL: %s\n' "$1"
  exit 1
}

deb=${TAMSU_PACKAGE_DEB:-}
if [ -z "$deb" ]; then
  deb=$("$here/scripts/package" "$suite" | tail -n1) || fail "scripts/package $suite"
fi
[ -f "$deb" ] || fail "no package at $deb"
echo "package_install_check: built in $(($(date +%s) - started)) s: $deb"

work=$(mktemp -d)
target=""
trap 'rm -rf "$work"; [ -z "$target" ] || rm -rf "$target"' EXIT
chmod 0755 "$work"
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
# The voice gate ships, as the digest pinned for it.
gate=usr/share/tamsu/models/vad/silero_vad_v5.onnx
listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c"
grep -q " \./$gate\$" <<<"$listing" || fail "the package lacks the voice gate ($gate)"
want=$(jq -r '.silero["silero_vad_v5.onnx"].sha256' "$here/scripts/model-digests.json")
got=$(sha256sum "$work/root/$gate" | cut -d' ' -f1)
[ "$got" = "$want" ] || fail "the package's voice gate has SHA-256 $got, pinned $want"
echo "voice gate: /$gate in the package, SHA-256 as pinned"
# No path of the machine that built it: the chroot's build folder, or this checkout (the front end is built here).
leaks=$(grep -r -a -l -F -e "/build/tamsu-" -e "$here" "$work/root") &&
  fail "build paths in the package's files: ${leaks//$work\/root/}"
# The desktop entry and the AppStream file, by the build chroot's validators. The project has no
# homepage to name yet: that one warning is lowered, every other one fails.
in_chroot "$(chroot_dir)/$suite-build" --bind "$work/root" /pkg -- sh -c '
  desktop-file-validate /pkg/usr/share/applications/io.tamsu.Tamsu.desktop &&
  appstreamcli validate --no-net --override=url-homepage-missing=info /pkg/usr/share/metainfo/io.tamsu.Tamsu.metainfo.xml' ||
  fail "desktop entry or AppStream file"

installing=$(date +%s)
target=$(chroot_copy "$suite" "install.$$") || fail "copying the $suite base"
mkdir -p "$target/tmp/check"
cp "$deb" "$here/scripts/in-xvfb" "$here/scripts/tests/package_install_inside.sh" "$here/scripts/tests/model_hub.py" "$target/tmp/check/"
status=0
in_chroot "$target" -- /tmp/check/package_install_inside.sh "/tmp/check/$(basename "$deb")" /tmp/check/in-xvfb /tmp/check/model_hub.py ||
  status=$?
chroot_keep_debs "$suite" "$target"
[ "$status" = 0 ] || fail "installing and starting in a clean $suite"
echo "package_install_check: installed, started and purged in $(($(date +%s) - installing)) s"
echo "package_install_check: ok ($(basename "$deb"), $suite, $(($(date +%s) - started)) s)"
