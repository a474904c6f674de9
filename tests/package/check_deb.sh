#!/bin/sh
# Checks a built .deb as Debian would before taking it: lintian with every
# tag shown, where any error or warning fails the check (informational tags
# are shown, and the package carries overrides, each with its reason, for
# the ones that do not apply); and the program read back from the package's
# ELF headers for the hardening Debian builds with and for dh_strip's
# stripping.
#   tests/package/check_deb.sh build/tdsjson_1.0.0-1_amd64.deb
set -u
deb=${1:?usage: check_deb.sh PACKAGE.deb}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

# lintian warns on stderr when run as root; that line is not a finding.
if lintian -I --pedantic --fail-on error,warning "$deb" 2>"$tmp/lintian.err"; then
  echo "lintian: no error or warning"
else
  grep -v 'running with root privileges' "$tmp/lintian.err" >&2
  echo "lintian: errors or warnings above" >&2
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
check "stripped of symbols, .comment and .note" sh -c "! grep -Eq ' \.(symtab|comment|note|debug_info) ' '$tmp/elf'"
exit "$status"
