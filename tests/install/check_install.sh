#!/bin/sh
# Installs the build into a staging prefix, as `cmake --install` and the Debian
# package do, and checks what lands there: the program, which runs; its
# manual page, compressed; its completion; its licence and changelog; and
# nothing from the tests, the benchmarks or the test server.
#   tests/install/check_install.sh BUILD_DIR
set -u
build=${1:?usage: check_install.sh BUILD_DIR}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/usr" >/dev/null || exit 1

status=0
for f in bin/tdsjson share/man/man1/tdsjson.1.gz share/bash-completion/completions/tdsjson \
         share/doc/tdsjson/copyright share/doc/tdsjson/changelog.gz; do
  if [ ! -f "$stage/usr/$f" ]; then
    echo "missing after install: $f" >&2
    status=1
  fi
done
extra=$(cd "$stage/usr" && find . -type f | sort | grep -v -x -e ./bin/tdsjson \
  -e ./share/man/man1/tdsjson.1.gz -e ./share/bash-completion/completions/tdsjson \
  -e ./share/doc/tdsjson/copyright -e ./share/doc/tdsjson/changelog.gz)
if [ -n "$extra" ]; then
  echo "installed but not meant to be: $extra" >&2
  status=1
fi

# The usage text on standard error and status 2, as the manual page says.
"$stage/usr/bin/tdsjson" -h 2>"$stage/usage"
code=$?
if [ "$code" -ne 2 ] || ! head -n 1 "$stage/usage" | grep -q "^Usage of $stage/usr/bin/tdsjson:$"; then
  echo "the installed tdsjson -h ended with $code and printed:" >&2
  cat "$stage/usage" >&2
  status=1
fi
# The compressed page is the tree's page, its header line (and so its
# footer) carrying the version of project(VERSION); the program carries it too.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
gzip -dc "$stage/usr/share/man/man1/tdsjson.1.gz" >"$stage/page"
grep -v '^\.TH ' "$stage/page" >"$stage/page-body"
grep -v '^\.TH ' "$(dirname "$0")/../../doc/tdsjson.1" >"$stage/tree-body"
if ! cmp -s "$stage/page-body" "$stage/tree-body"; then
  echo "the installed manual page is not doc/tdsjson.1" >&2
  status=1
fi
if ! grep -q "^\.TH TDSJSON 1 [0-9-]* \"tdsjson $version\" \"User Commands\"$" "$stage/page"; then
  echo "the installed manual page's header does not name version $version:" >&2
  grep '^\.TH ' "$stage/page" >&2
  status=1
fi
if ! grep -a -q "tdsjson version $version" "$stage/usr/bin/tdsjson"; then
  echo "the installed tdsjson does not carry \"tdsjson version $version\"" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "install yields bin/tdsjson, its manual page, completion, licence and changelog"
exit "$status"
