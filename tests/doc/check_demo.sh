#!/bin/sh
# Runs testserver/run_demo as `make demo` does, and once more with the
# README's failing query, and checks that what it shows matches the README
# byte for byte (the port aside): the command on standard error, with the
# password in the environment and nowhere in what is shown, the document or
# the error object on standard output, and the exit status.
#   tests/doc/check_demo.sh BUILD/cmd/tdsjson
set -u
tdsjson=${1:?usage: check_demo.sh PATH/TO/tdsjson}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# The line after a README line that shows the demo's command, or the command itself.
readme_line() {
  grep -F -x -A1 -- "$1" "$root/README.md" | sed -n "${2}p"
}

check() {  # expected-status query...
  want_status=$1
  shift
  "$root/testserver/run_demo" "$tdsjson" "$@" >"$work/out" 2>"$work/err"
  code=$?
  shown=$(sed 's/ -port [0-9]* / -port 40715 /' "$work/err")
  if [ "$code" -ne "$want_status" ]; then
    echo "run_demo $*: exit status $code, not $want_status" >&2
    status=1
  fi
  if grep -q demo-password "$work/err" "$work/out"; then
    echo "run_demo $*: the password is shown" >&2
    status=1
  fi
  if ! grep -F -x -q -- "$shown" "$root/README.md"; then
    echo "run_demo $*: the README does not show the command it runs: $shown" >&2
    status=1
  elif [ "$(readme_line "$shown" 2)" != "$(cat "$work/out")" ]; then
    echo "run_demo $*: the README shows another output than:" >&2
    cat "$work/out" >&2
    status=1
  fi
}

check 0
check 2 "SELECT * FROM dbo.nope"
[ "$status" -eq 0 ] && echo "run_demo shows what the README shows, the password in the environment"
exit "$status"
