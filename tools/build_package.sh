#!/bin/sh
# Builds the Debian source and binary packages from this tree, the way a
# sponsor builds them: the upstream tarball (tdsjson_<version>.orig.tar.xz,
# the tracked files but debian/, as they are in the working tree), the
# source package unpacked from it with debian/ beside, and dpkg-buildpackage
# on that, unsigned (the uploader signs with debsign). Everything lands in
# OUT_DIR: the .orig.tar.xz, .debian.tar.xz, .dsc, .buildinfo, .changes, the
# .deb and its -dbgsym, and the build log.
#   tools/build_package.sh OUT_DIR ['Name <address>']
# The second argument, when given, is the Maintainer for this build (control
# and the changelog's trailer), for whoever builds the package for others.
set -eu
out=${1:?usage: build_package.sh OUT_DIR [MAINTAINER]}
maintainer=${2:-}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version#*:}
upstream=${upstream%-*}
"$top/tests/package/check_version.sh" "$top" >/dev/null
epoch=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/tdsjson-$upstream
# The same bytes from the same tree, whenever and wherever it is made.
git ls-files -z -- . ':!debian' |
  tar --null --files-from=- --transform "s,^,tdsjson-$upstream/," --sort=name \
      --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --mode=go-w -cf - |
  xz -6 -T1 >"$out/tdsjson_$upstream.orig.tar.xz"
tar -C "$out" -xJf "$out/tdsjson_$upstream.orig.tar.xz"
git ls-files -z debian | xargs -0 cp --parents -t "$src"
if [ -n "$maintainer" ]; then
  quoted=$(printf '%s' "$maintainer" | sed 's/[|&\\]/\\&/g')
  sed -i "s|^Maintainer: .*|Maintainer: $quoted|" "$src/debian/control"
  sed -i "0,/^ -- .*  /s|^ -- .*  | -- $quoted  |" "$src/debian/changelog"
fi

arch=$(dpkg-architecture -q DEB_HOST_ARCH)
log=$out/tdsjson_${version#*:}_$arch.build
if ! (cd "$src" && dpkg-buildpackage -us -uc) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "dpkg-buildpackage failed; the whole log is $log" >&2
  exit 1
fi
echo "built in $out:"
(cd "$out" && ls -1 *.dsc *.changes *.deb *.build)
