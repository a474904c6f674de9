#!/bin/sh
# Builds, checks, installs, tests and purges the source package that
# `make package` made (BUILD_DIR/package) in freshly bootstrapped Debian
# roots, one line per step; then builds it once more in another directory
# and compares the .debs byte for byte.
#   tests/package/check_fresh_roots.sh BUILD_DIR bookworm trixie
#
# For each release: a minimal root (debootstrap --variant=minbase, plus
# man-db) from the mirror apt uses on this machine, bootstrapped once and
# kept in BUILD_DIR/roots/SUITE; every run works on a fresh copy of it
# (BUILD_DIR/roots/SUITE.work). In the copy: dpkg-dev, lintian, blhc and
# autopkgtest installed; the source package unpacked with dpkg-source; its
# Build-Depends installed with apt-get build-dep; dpkg-buildpackage; the
# release's own lintian (--pedantic, on the .dsc, .changes and .deb) and
# blhc on the build log, with the ELF checks (tests/package/check_package.sh);
# apt-get install of the .deb; autopkgtest with the null runner (the tests in
# debian/tests against the bundled test server on 127.0.0.1); apt-get purge,
# and the root's files compared with what they were before the install;
# then the reproducibility build.
#
# Runs as root (debootstrap, chroot, mount). Nothing inside a root looks up a
# name: it gets an /etc/hosts with localhost and no resolver configuration,
# and whatever its apt-get would download is fetched from outside, by the
# URIs and hashes the root's own apt reports, into the root's apt cache,
# where its apt-get finds and verifies it.
set -u
build=${1:?usage: check_fresh_roots.sh BUILD_DIR SUITE...}
shift
[ $# -gt 0 ] || { echo "usage: check_fresh_roots.sh BUILD_DIR SUITE..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
package=$build/package

dsc=$(ls "$package"/tdsjson_*.dsc 2>/dev/null)
if [ "$(printf '%s\n' "$dsc" | grep -c .)" -ne 1 ]; then
  echo "expected exactly one $package/tdsjson_*.dsc (make package), found: ${dsc:-none}" >&2
  exit 2
fi
dsc_name=$(basename "$dsc")
version=${dsc_name#tdsjson_}
version=${version%.dsc}
upstream=${version%-*}
roots=$build/roots
mkdir -p "$roots"
work=$(mktemp -d)
mounted=""
cleanup() {
  for m in $mounted; do umount -l "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The first Debian mirror in apt's sources (deb822 or one-line form), not the
# security archive; MIRROR overrides it.
mirror_of_apt() {
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -n 's/^URIs:[[:space:]]*//p' "$f"
  done | tr ' ' '\n'
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]*\)\{0,1\}\([^[:space:]]*\).*/\2/p' "$f"
  done
}
mirror=${MIRROR:-$(mirror_of_apt | grep -v -e security -e '^$' | grep -i debian | head -n 1)}
if [ -z "$mirror" ]; then
  echo "no Debian mirror in /etc/apt/sources.list(.d); set MIRROR" >&2
  exit 2
fi

status=0
ok() { echo "ok    $*"; }
failed() { echo "FAIL  $*"; status=1; }
# in_root ROOT [NAME=VALUE...] COMMAND...: inside the root, with a clean
# environment.
in_root() {
  r=$1; shift
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root DEBIAN_FRONTEND=noninteractive \
    chroot "$r" /usr/bin/env "$@"
}
# The root's files, leaving out what apt, dpkg and man-db keep as records,
# the build directories, and the byte-code caches Python writes beside the
# modules of whatever Python program runs (autopkgtest's own among them).
file_list() {
  (cd "$1" && find . -xdev \( -path ./var/cache -o -path ./var/log -o -path ./var/lib/apt \
     -o -path ./var/lib/dpkg -o -path ./tmp -o -path ./build -o -path ./proc \
     -o -name __pycache__ \) -prune -o -print | sort)
}
# root_apt ROOT LOG APT-GET-ARGUMENTS...: what apt-get in the root would
# download, fetched from outside into its cache; then apt-get itself.
root_apt() {
  r=$1; log=$2; shift 2
  if ! in_root "$r" apt-get --print-uris -qq -y "$@" >"$log.uris" 2>"$log"; then
    return 1
  fi
  fetch=$(mktemp -d)
  chown _apt "$fetch" 2>/dev/null
  grep "^'http" "$log.uris" | tr -d "'" | while read -r uri file _ hash; do
    printf '%s %s %s\n' "$uri" "$file" "$hash"
  done | xargs -r -P 4 -L 1 sh -c '/usr/lib/apt/apt-helper download-file "$1" "$0/$2" "$3" >/dev/null' \
         "$fetch" 2>>"$log"
  mv "$fetch"/*.deb "$r/var/cache/apt/archives/" 2>/dev/null
  rm -rf "$fetch"
  in_root "$r" apt-get -y -q "$@" >"$log" 2>&1 || return 1
  cp -n "$r"/var/cache/apt/archives/*.deb "$roots/$suite.debs/" 2>/dev/null
  return 0
}
# How many packages a root's apt-get log set up, tdsjson aside.
added() {
  sed -n 's/^Setting up \([^:( ]*\).*/\1/p' "$1" | grep -vx tdsjson | wc -l
}

check_suite() {
  suite=$1
  pristine=$roots/$suite
  root=$roots/$suite.work
  log=$work/$suite.log
  if [ ! -d "$pristine" ]; then
    rm -rf "$pristine.partial"
    if debootstrap --variant=minbase --include=man-db "$suite" "$pristine.partial" "$mirror" >"$log" 2>&1 &&
       mv "$pristine.partial" "$pristine"; then
      ok "$suite: minimal root bootstrapped from $mirror into $pristine"
    else
      tail -n 20 "$log" >&2
      rm -rf "$pristine.partial"
      failed "$suite: debootstrap --variant=minbase $suite from $mirror"
      return
    fi
  fi
  # A run that was cut off may have left /proc mounted in the old copy; a
  # lazy unmount detaches it even while a process left there still uses it.
  umount -l "$root/proc" 2>/dev/null
  if grep -q " $root/" /proc/mounts; then
    failed "$suite: something is still mounted in $root; not replacing it"
    return
  fi
  rm -rf --one-file-system "$root"
  cp -a "$pristine" "$root"
  # What earlier runs downloaded for this release; apt checks each file
  # against its lists before it uses it, and downloads only what is missing.
  mkdir -p "$roots/$suite.debs"
  find "$roots/$suite.debs" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} +
  # Name look-ups end at the root's own /etc/hosts; debootstrap copies the
  # machine's resolver configuration in, which goes.
  rm -f "$root/etc/resolv.conf"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  mount -t proc proc "$root/proc" && mounted="$root/proc $mounted"
  ok "$suite: a fresh copy of the minimal root ($(in_root "$root" cat /etc/debian_version), $(in_root "$root" dpkg-query -W -f='.\n' | wc -l) packages)"

  if root_apt "$root" "$log" install --no-install-recommends dpkg-dev lintian blhc autopkgtest; then
    ok "$suite: dpkg-dev $(in_root "$root" dpkg-query -W -f='${Version}' dpkg-dev), lintian $(in_root "$root" dpkg-query -W -f='${Version}' lintian), blhc, autopkgtest installed ($(added "$log") packages)"
  else
    tail -n 20 "$log" >&2
    failed "$suite: apt-get install dpkg-dev lintian blhc autopkgtest"
    return
  fi

  mkdir -p "$root/build/a"
  cp "$package/tdsjson_$upstream.orig.tar.xz" "$package/tdsjson_$version.debian.tar.xz" "$dsc" "$root/build/a/"
  if in_root "$root" sh -c "cd /build/a && dpkg-source -x $dsc_name" >"$log" 2>&1 &&
     root_apt "$root" "$log" build-dep --no-install-recommends "/build/a/tdsjson-$upstream"; then
    ok "$suite: dpkg-source -x $dsc_name; apt-get build-dep installed the Build-Depends ($(added "$log") packages)"
  else
    tail -n 20 "$log" >&2
    failed "$suite: dpkg-source -x and apt-get build-dep"
    return
  fi

  build_log=tdsjson_${version}_amd64.build
  if in_root "$root" sh -c "cd /build/a/tdsjson-$upstream && dpkg-buildpackage -us -uc >../$build_log 2>&1"; then
    ok "$suite: dpkg-buildpackage -us -uc built $(cd "$root/build/a" && ls *.dsc *.changes *.deb | paste -s -d ' ')"
  else
    tail -n 30 "$root/build/a/$build_log" >&2
    failed "$suite: dpkg-buildpackage"
    return
  fi

  cp "$here/check_package.sh" "$root/build/check_package.sh"
  in_root "$root" sh /build/check_package.sh /build/a >"$work/$suite.checks" 2>&1
  code=$?
  while read -r line; do
    case $line in
      lintian*|blhc*|ELF*) if [ $code -eq 0 ]; then ok "$suite: $line"; else echo "      $suite: $line"; fi ;;
      *) echo "      $suite: $line" ;;
    esac
  done <"$work/$suite.checks"
  [ $code -eq 0 ] || failed "$suite: lintian, blhc or the ELF checks (above)"

  # What the tests need besides the package, installed before it so that
  # autopkgtest finds it there (it cannot download) and the purge below is
  # measured against a root that has it.
  test_deps=$(sed -n 's/^Depends:[[:space:]]*//p' "$root/build/a/tdsjson-$upstream/debian/tests/control" |
    tr ',' '\n' | sed 's/^[[:space:]]*//; s/[[:space:]].*//' | grep -v -x -e '' -e tdsjson -e '@' | sort -u | paste -s -d ' ')
  # With their recommendations, as autopkgtest would install them.
  if root_apt "$root" "$log" install $test_deps; then
    ok "$suite: the tests' other dependencies installed: $test_deps ($(added "$log") packages)"
  else
    tail -n 20 "$log" >&2
    failed "$suite: apt-get install $test_deps"
    return
  fi

  file_list "$root" >"$work/$suite.before"
  deb=$(cd "$root/build/a" && ls tdsjson_*.deb)
  if in_root "$root" apt-get install -y -q "/build/a/$deb" >"$log" 2>&1 &&
     in_root "$root" dpkg-query -W -f='${Status}\n' tdsjson | grep -q 'install ok installed'; then
    ok "$suite: apt-get install ./$deb (Depends: $(dpkg-deb -f "$root/build/a/$deb" Depends))"
  else
    tail -n 20 "$log" >&2
    failed "$suite: apt-get install ./$deb"
    return
  fi

  if in_root "$root" autopkgtest -B --output-dir=/tmp/autopkgtest "/build/a/tdsjson-$upstream" -- null >"$log" 2>&1; then
    ok "$suite: autopkgtest (null runner): $(awk '$2 == "PASS" {print $1}' "$root/tmp/autopkgtest/summary" | paste -s -d ' ') PASS"
  else
    grep -E '^[a-z-]+ +(PASS|FAIL|SKIP|FLAKY)|^FAIL|rc=|^.*FAIL:' "$log" | tail -n 20 >&2
    tail -n 30 "$log" >&2
    failed "$suite: autopkgtest"
  fi

  in_root "$root" apt-get purge -y -q tdsjson >"$log" 2>&1
  in_root "$root" apt-get autoremove --purge -y -q >>"$log" 2>&1
  file_list "$root" >"$work/$suite.after"
  left=$(dpkg-deb -c "$root/build/a/$deb" | awk '{print $6}' | grep -v '/$' | while read -r f; do
    [ -e "$root/${f#./}" ] && echo "$f"; done)
  if in_root "$root" dpkg-query -W tdsjson >/dev/null 2>&1; then
    failed "$suite: dpkg still knows tdsjson after apt-get purge"
  elif [ -n "$left" ] || ! cmp -s "$work/$suite.before" "$work/$suite.after"; then
    failed "$suite: left behind after purge: $left $(diff "$work/$suite.before" "$work/$suite.after" | grep '^[<>]' | head -n 20 | tr '\n' ' ')"
  else
    ok "$suite: apt-get purge and autoremove leave the root's files as they were"
  fi

  check_reproducible "$suite" "$root"
}

# A second build of the same source in another, longer directory, later,
# with another time zone, umask and locale, must give the same bytes.
check_reproducible() {
  suite=$1; root=$2
  other=/build/second-build-in-another-directory
  mkdir -p "$root$other"
  cp "$root"/build/a/*.orig.tar.xz "$root"/build/a/*.debian.tar.xz "$root/build/a/$dsc_name" "$root$other/"
  if ! in_root "$root" TZ=Pacific/Kiritimati LANG=C sh -c "umask 0002 && cd $other && dpkg-source -x $dsc_name >/dev/null 2>&1 &&
       cd tdsjson-$upstream && dpkg-buildpackage -us -uc -b >../build.log 2>&1"; then
    tail -n 30 "$root$other/build.log" >&2
    failed "$suite: the second dpkg-buildpackage in $other"
    return
  fi
  differ=""
  for deb in $(cd "$root/build/a" && ls *.deb); do
    cmp -s "$root/build/a/$deb" "$root$other/$deb" || differ="$differ $deb"
  done
  if [ -z "$differ" ]; then
    ok "$suite: reproducible: a second build in $other, later, TZ=Pacific/Kiritimati, umask 0002, gave byte-identical $(cd "$root/build/a" && ls *.deb | paste -s -d ' ')"
  else
    for deb in $differ; do
      report=$roots/$suite-$deb.diffoscope.txt
      diffoscope --text "$report" "$root/build/a/$deb" "$root$other/$deb" >/dev/null 2>&1
      head -n 40 "$report" >&2
    done
    failed "$suite: not reproducible:$differ differ (diffoscope's reports: $roots/$suite-*.diffoscope.txt)"
  fi
}

for suite in "$@"; do
  check_suite "$suite"
  for m in $mounted; do umount -l "$m" 2>/dev/null; done
  mounted=""
done
exit "$status"
