#!/bin/sh
# Proves the built .deb on freshly bootstrapped Debian roots, one line per
# check: for each release, a minimal root (debootstrap --variant=minbase, plus
# man-db) from the mirror apt uses on this machine; the package installed
# there with apt-get; `tdsjson -h`, `man -w tdsjson` and one query against
# the bundled test server, started outside the root on 127.0.0.1; then the
# package purged, and the root's files compared with what they were before.
#   tests/package/check_fresh_roots.sh BUILD_DIR bookworm trixie
#
# Runs as root (debootstrap, chroot). The roots stay in BUILD_DIR/roots, so
# only the first run downloads a system. Nothing inside a root looks up a
# name: it gets an /etc/hosts with localhost and no resolver configuration,
# and the libraries the package needs are fetched from outside, by their
# URIs and hashes as the root's own apt reports them, into the root's apt
# cache, where its apt-get finds and verifies them.
set -u
build=${1:?usage: check_fresh_roots.sh BUILD_DIR SUITE...}
shift
[ $# -gt 0 ] || { echo "usage: check_fresh_roots.sh BUILD_DIR SUITE..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

debs=$(ls "$build"/tdsjson_*.deb 2>/dev/null)
if [ "$(printf '%s\n' "$debs" | grep -c .)" -ne 1 ]; then
  echo "expected exactly one $build/tdsjson_*.deb (make package), found: ${debs:-none}" >&2
  exit 2
fi
deb=$debs
deb_name=$(basename "$deb")
roots=$(cd "$build" && pwd)/roots
mkdir -p "$roots"
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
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
mirror=${MIRROR:-$(mirror_of_apt | grep -v -e security -e '^$' | head -n 1)}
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
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    chroot "$r" /usr/bin/env "$@"
}
# The root's files, leaving out what apt, dpkg and man-db keep as records.
file_list() {
  (cd "$1" && find . -xdev \( -path ./var/cache -o -path ./var/log -o -path ./var/lib/apt \
     -o -path ./var/lib/dpkg -o -path ./tmp \) -prune -o -print | sort)
}

# The test server with the demo scenario on a port of its own; what the
# build's own program prints for the query is what the packaged one must.
/usr/bin/python3 "$top/testserver/tdsserver.py" --scenario "$top/testserver/scenarios/demo.json" \
  --port 0 --log /dev/null >"$work/port" 2>"$work/server.err" &
server=$!
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/port")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the test server did not start:" >&2
  cat "$work/server.err" >&2
  exit 1
fi
query="SELECT id, customer, city, total, weight_kg, paid, placed_at, delivered_at, note, ref FROM orders ORDER BY id"
# The demo scenario's password, which the test server publishes anyway.
password=demo-password
if ! TDSJSON_PASSWORD=$password timeout 60 "$build/cmd/tdsjson" -host 127.0.0.1 -port "$port" -user demo -db shop \
     -query "$query" >"$work/expected"; then
  echo "the build's own tdsjson failed against the test server:" >&2
  cat "$work/expected" >&2
  exit 1
fi

check_suite() {
  suite=$1
  root=$roots/$suite
  log=$work/$suite.log
  if [ -d "$root" ]; then
    ok "$suite: minimal root (cached in $root)"
  else
    rm -rf "$root.partial"
    if debootstrap --variant=minbase --include=man-db "$suite" "$root.partial" "$mirror" >"$log" 2>&1 &&
       mv "$root.partial" "$root"; then
      ok "$suite: minimal root bootstrapped from $mirror"
    else
      tail -n 20 "$log" >&2
      rm -rf "$root.partial"
      failed "$suite: debootstrap --variant=minbase $suite from $mirror"
      return
    fi
  fi

  # Name look-ups end at the root's own /etc/hosts; debootstrap copies the
  # machine's resolver configuration in, which goes.
  rm -f "$root/etc/resolv.conf"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  # A run that was cut off may have left the package installed.
  if in_root "$root" dpkg-query -W tdsjson >/dev/null 2>&1; then
    in_root "$root" apt-get purge -y -q tdsjson >/dev/null 2>&1
    in_root "$root" apt-get autoremove --purge -y -q >/dev/null 2>&1
  fi
  file_list "$root" >"$work/$suite.before"

  cp "$deb" "$root/tmp/$deb_name"
  # What apt in the root would download: 'URI' file size hash, one a line.
  if ! in_root "$root" apt-get install --print-uris -qq "/tmp/$deb_name" >"$work/$suite.uris" 2>"$log"; then
    cat "$log" >&2
    failed "$suite: apt-get cannot resolve the package's dependencies"
    return
  fi
  fetch=$(mktemp -d)
  chown _apt "$fetch" 2>/dev/null
  grep "^'http" "$work/$suite.uris" | tr -d "'" | while read -r uri file _ hash; do
    /usr/lib/apt/apt-helper download-file "$uri" "$fetch/$file" "$hash" >/dev/null &&
      mv "$fetch/$file" "$root/var/cache/apt/archives/$file"
  done
  rm -rf "$fetch"
  if in_root "$root" apt-get install -y -q "/tmp/$deb_name" >"$log" 2>&1 &&
     in_root "$root" dpkg-query -W -f='${Status}\n' tdsjson | grep -q 'install ok installed'; then
    added=$(sed -n 's/^Setting up \([^:( ]*\).*/\1/p' "$log" | grep -vx tdsjson | paste -s -d ' ')
    ok "$suite: apt-get install ./$deb_name (Depends: $(dpkg-deb -f "$deb" Depends); added: ${added:-nothing, the root has them})"
  else
    tail -n 20 "$log" >&2
    failed "$suite: apt-get install ./$deb_name"
    return
  fi

  in_root "$root" tdsjson -h >"$work/$suite.out" 2>"$work/$suite.err"
  code=$?
  if [ "$code" -eq 2 ] && [ ! -s "$work/$suite.out" ] && head -n 1 "$work/$suite.err" | grep -qx 'Usage of tdsjson:'; then
    ok "$suite: tdsjson -h prints the usage on standard error, status 2"
  else
    failed "$suite: tdsjson -h ended with $code: $(head -c 300 "$work/$suite.err")"
  fi

  page=$(in_root "$root" man -w tdsjson 2>&1)
  if [ "$page" = /usr/share/man/man1/tdsjson.1.gz ]; then
    ok "$suite: man -w tdsjson finds $page"
  else
    failed "$suite: man -w tdsjson: $page"
  fi

  in_root "$root" TDSJSON_PASSWORD=$password timeout 60 tdsjson -host 127.0.0.1 -port "$port" -user demo -db shop \
    -query "$query" >"$work/$suite.out" 2>"$work/$suite.err"
  code=$?
  if [ "$code" -eq 0 ] && [ ! -s "$work/$suite.err" ] && cmp -s "$work/expected" "$work/$suite.out"; then
    ok "$suite: a query against the test server on 127.0.0.1:$port prints the demo rows, status 0"
  else
    failed "$suite: the query ended with $code: $(head -c 300 "$work/$suite.out") $(head -c 300 "$work/$suite.err")"
  fi

  in_root "$root" apt-get purge -y -q tdsjson >"$log" 2>&1
  in_root "$root" apt-get autoremove --purge -y -q >>"$log" 2>&1
  rm -f "$root/tmp/$deb_name"
  file_list "$root" >"$work/$suite.after"
  left=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | while read -r f; do
    [ -e "$root/${f#./}" ] && echo "$f"; done)
  if in_root "$root" dpkg-query -W tdsjson >/dev/null 2>&1; then
    failed "$suite: dpkg still knows tdsjson after apt-get purge"
  elif [ -n "$left" ] || ! cmp -s "$work/$suite.before" "$work/$suite.after"; then
    failed "$suite: left behind after purge: $left $(diff "$work/$suite.before" "$work/$suite.after" | grep '^[<>]' | head -n 20 | tr '\n' ' ')"
  else
    ok "$suite: apt-get purge and autoremove leave the root's files as they were"
  fi
}

for suite in "$@"; do
  check_suite "$suite"
done
exit "$status"
