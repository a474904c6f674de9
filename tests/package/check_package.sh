#!/bin/sh
# Checks what tools/build_package.sh built as Debian would before taking it,
# one line per check:
# - lintian on the .dsc, the .changes and the .deb, with every tag shown
#   (--pedantic); any error or warning fails (informational and pedantic
#   tags are shown; the overrides in debian/ each say why they apply);
# - blhc on the build log: every compiler and linker call carried
#   dpkg-buildflags' flags, hardening=+all (bindnow included);
# - the program read back from the .deb's ELF headers: the hardening those
#   flags give, and stripped by dh_strip, its debug symbols in the -dbgsym
#   package.
#   tests/package/check_package.sh OUT_DIR
set -u
out=${1:?usage: check_package.sh OUT_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

one() {  # one NAME PATTERN: the single file of OUT_DIR matching PATTERN
  set -- "$1" "$(ls "$out"/$2 2>/dev/null)"
  if [ "$(printf '%s\n' "$2" | grep -c .)" -ne 1 ]; then
    echo "expected one $1 in $out (tools/build_package.sh), found: ${2:-none}" >&2
    exit 2
  fi
  printf '%s\n' "$2"
}
dsc=$(one .dsc 'tdsjson_*.dsc') || exit 2
changes=$(one .changes 'tdsjson_*.changes') || exit 2
deb=$(one .deb 'tdsjson_*.deb') || exit 2
dbgsym=$(one -dbgsym 'tdsjson-dbgsym_*.deb') || exit 2
log=$(one 'build log' 'tdsjson_*.build') || exit 2

# lintian warns on stderr when run as root; that line is not a finding.
if lintian -I --pedantic --fail-on error,warning "$dsc" "$changes" "$deb" >"$tmp/lintian" 2>"$tmp/lintian.err"; then
  echo "lintian --pedantic: no error or warning in $(basename "$dsc"), $(basename "$changes"), $(basename "$deb")$(
    [ -s "$tmp/lintian" ] && printf ' (shown: %s)' "$(sed 's/^\(.\): [^:]*: \([^ ]*\).*/\1: \2/' "$tmp/lintian" | paste -s -d ',' | sed 's/,/, /g')")"
else
  cat "$tmp/lintian" >&2
  grep -v 'running with root privileges' "$tmp/lintian.err" >&2
  echo "lintian: errors or warnings above" >&2
  status=1
fi

if blhc --bindnow "$log" >"$tmp/blhc" 2>&1; then
  echo "blhc: every compile and link in $(basename "$log") has dpkg-buildflags' hardening"
else
  head -n 20 "$tmp/blhc" >&2
  echo "blhc: findings above" >&2
  status=1
fi

bin=$tmp/root/usr/bin/tdsjson
if ! dpkg-deb -x "$deb" "$tmp/root" || [ ! -f "$bin" ]; then
  echo "no usr/bin/tdsjson in $deb" >&2
  exit 1
fi
check() {  # check WHAT COMMAND...: one line per property of the binary
  what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ELF: $what"; else echo "ELF: not $what" >&2; status=1; fi
}
readelf -W -h -l -d -S --dyn-syms "$bin" >"$tmp/elf"
check "a position-independent executable" grep -q 'Type:.*DYN' "$tmp/elf"
check "relocations read-only after start (RELRO)" grep -q 'GNU_RELRO' "$tmp/elf"
check "bound at start (BIND_NOW)" grep -Eq '\((FLAGS|FLAGS_1)\).*(BIND_NOW|NOW)' "$tmp/elf"
check "built with the stack protector" grep -q '__stack_chk_fail' "$tmp/elf"
check "linked to the shared C++ runtime" grep -q 'NEEDED.*libstdc++' "$tmp/elf"
check "stripped of symbols, .comment and .note" sh -c "! grep -Eq ' \.(symtab|comment|note|debug_info) ' '$tmp/elf'"
build_id=$(readelf -n "$bin" | sed -n 's/.*Build ID: *//p')
check "debug symbols in $(basename "$dbgsym") (build ID $build_id)" \
  sh -c "dpkg-deb -c '$dbgsym' | grep -q 'usr/lib/debug/.build-id/$(echo "$build_id" | cut -c1-2)/$(echo "$build_id" | cut -c3-).debug'"
exit "$status"
