#!/usr/bin/env bash
# The Debian package as a user of SUITE gets it: built in the clean SUITE chroot (scripts/package,
# lintian finding no error), its desktop entry and AppStream file validated by the suite's own tools,
# then installed with apt-get into a fresh copy of the suite's base, started there as a normal user to
# "main window ready" on the installed resource folder, ended with SIGTERM and purged, leaving nothing.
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

# The desktop entry and the AppStream file, by the build chroot's validators. The project has no
# homepage to name yet: that one warning is lowered, every other one fails.
work=$(mktemp -d)
target=""
trap 'rm -rf "$work"; [ -z "$target" ] || rm -rf "$target"' EXIT
chmod 0755 "$work"
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
# No path of the machine that built it: the chroot's build folder, or this checkout (the front end is built here).
leaks=$(grep -r -a -l -F -e "/build/tamsu-" -e "$here" "$work/root") &&
  fail "build paths in the package's files: ${leaks//$work\/root/}"
in_chroot "$(chroot_dir)/$suite-build" --bind "$work/root" /pkg -- sh -c '
  desktop-file-validate /pkg/usr/share/applications/io.tamsu.Tamsu.desktop &&
  appstreamcli validate --no-net --override=url-homepage-missing=info /pkg/usr/share/metainfo/io.tamsu.Tamsu.metainfo.xml' ||
  fail "desktop entry or AppStream file"

target=$(chroot_copy "$suite" "install.$$") || fail "copying the $suite base"
mkdir -p "$target/tmp/check"
cp "$deb" "$here/scripts/in-xvfb" "$here/scripts/tests/package_install_inside.sh" "$target/tmp/check/"
in_chroot "$target" -- /tmp/check/package_install_inside.sh "/tmp/check/$(basename "$deb")" /tmp/check/in-xvfb ||
  fail "installing and starting in a clean $suite"
echo "package_install_check: ok ($(basename "$deb"), $suite, $(($(date +%s) - started)) s)"
