# Clean Debian chroots for the package's build and install checks (sourced by scripts/package and
# its check). They are made with mmdebstrap from the mirror and keyring that this machine's
# debian.sources names, with one suite's sources alone, and kept between runs in chroot_dir.

chroot_dir() { echo "${TAMSU_CHROOT_DIR:-/var/cache/tamsu/chroots}"; }

# in_chroot DIR [--bind SRC DST]... -- COMMAND...: runs COMMAND in DIR with /proc, /dev and /sys, and
# each SRC at DST; the mounts live in a mount namespace of the command's own and end with it.
in_chroot() {
  local dir=$1 binds=()
  shift
  while [ "$1" = --bind ]; do
    binds+=("$2" "$3")
    shift 3
  done
  [ "$1" = -- ] && shift
  unshare --mount --propagation private -- sh -c '
    d=$1; n=$2; shift 2
    mount -t proc proc "$d/proc" && mount --rbind /dev "$d/dev" && mount -t sysfs sys "$d/sys" || exit 1
    while [ "$n" -gt 0 ]; do
      mkdir -p "$d$2" && mount --bind "$1" "$d$2" || exit 1
      shift 2; n=$((n - 1))
    done
    exec chroot "$d" "$@"' sh "$dir" $((${#binds[@]} / 2)) "${binds[@]}" "$@"
}

# The one-line apt source of SUITE, read from the machine's Debian source (its first non-security entry).
suite_source() {
  local file=/etc/apt/sources.list.d/debian.sources uri keyring
  uri=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' "$file")
  keyring=$(awk '/^Signed-By:/ {print $2; exit}' "$file")
  [ -n "$uri" ] && [ -n "$keyring" ] || { echo "chroot: could not read URIs/Signed-By from $file" >&2; return 1; }
  echo "deb [signed-by=$keyring] $uri $1 main"
}

# chroot_base_ready SUITE: DIR/SUITE-base, a minbase system, made again once older than
# TAMSU_CHROOT_MAX_DAYS days (default 7), with the chroots made from it.
chroot_base_ready() {
  local suite=$1 dir base
  dir=$(chroot_dir)
  base=$dir/$suite-base
  mkdir -p "$dir"
  if [ -f "$base/.tamsu-made" ] && [ -z "$(find "$base/.tamsu-made" -mtime +"${TAMSU_CHROOT_MAX_DAYS:-7}")" ]; then
    return 0
  fi
  command -v mmdebstrap >/dev/null || { echo "chroot: mmdebstrap not found (run scripts/setup)" >&2; return 1; }
  echo "chroot: making $base" >&2
  rm -rf "$base" "$base.tmp" "$dir/$suite-build"
  # The mirror may be a dated snapshot whose Release files have expired. The package lists stay, so the
  # chroots made from the base fetch only what changed since.
  mmdebstrap --quiet --variant=minbase --mode=root --format=directory --skip=cleanup/apt/lists \
    --aptopt='Acquire::Check-Valid-Until "false"' "$suite" "$base.tmp" "$(suite_source "$suite")" >&2
  touch "$base.tmp/.tamsu-made"
  mv "$base.tmp" "$base"
}

# The tools the build chroot has beside the Build-Depends: the package's build and its checks.
chroot_build_tools="build-essential fakeroot ccache lintian desktop-file-utils appstream"

# chroot_build_ready SUITE CONTROL: DIR/SUITE-build, the base with the build tools and the
# Build-Depends of CONTROL, brought up to date when CONTROL or the tools changed.
chroot_build_ready() {
  local suite=$1 control=$2 dir build want
  dir=$(chroot_dir)
  mkdir -p "$dir"
  exec 8>"$dir/$suite.lock"
  flock 8
  chroot_base_ready "$suite"
  build=$dir/$suite-build
  want=$({ cat "$control"; echo "$chroot_build_tools"; } | sha256sum | cut -d' ' -f1)
  if [ -f "$build/.tamsu-control" ] && [ "$(cat "$build/.tamsu-control")" = "$want" ]; then
    flock -u 8
    return 0
  fi
  echo "chroot: installing the Build-Depends into $build" >&2
  [ -d "$build" ] || cp -a "$dir/$suite-base" "$build.tmp"
  [ -d "$build" ] || mv "$build.tmp" "$build"
  mkdir -p "$build/tmp/tamsu-control/debian"
  cp "$control" "$build/tmp/tamsu-control/debian/control"
  in_chroot "$build" -- sh -c 'export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q --no-install-recommends '"$chroot_build_tools"' &&
    apt-get build-dep -y -q --no-install-recommends /tmp/tamsu-control' >&2
  rm -rf "$build/tmp/tamsu-control"
  echo "$want" >"$build/.tamsu-control"
  flock -u 8
}

# The packages apt fetched into the build chroot, which a copy of the base is given.
chroot_debs() { echo "$(chroot_dir)/$1-build/var/cache/apt/archives"; }

# chroot_copy SUITE NAME: a fresh copy of the base as DIR/SUITE-NAME (printed), for one run, with the
# packages the build chroot fetched already in its apt cache (linked, not copied): what the program
# needs at run time is mostly what its build needed, and a cold machine fetches it once.
chroot_copy() {
  local dir target
  dir=$(chroot_dir)
  target=$dir/$1-$2
  chroot_base_ready "$1"
  rm -rf "$target"
  cp -a "$dir/$1-base" "$target"
  if [ -d "$(chroot_debs "$1")" ]; then
    find "$(chroot_debs "$1")" -maxdepth 1 -name '*.deb' -exec cp -l -n -t "$target/var/cache/apt/archives" {} + 2>/dev/null || true
  fi
  echo "$target"
}

# chroot_keep_debs SUITE TARGET: the packages a run fetched into TARGET's apt cache join the build
# chroot's, for the next copy.
chroot_keep_debs() {
  [ -d "$(chroot_debs "$1")" ] || return 0
  find "$2/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -l -n -t "$(chroot_debs "$1")" {} + 2>/dev/null || true
}
