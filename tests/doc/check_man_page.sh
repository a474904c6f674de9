#!/bin/sh
# Renders the manual page the way man(1) shows it on an 80-column terminal,
# once more through groff with every warning on, and checks it with mandoc's
# linter, which also knows the man macros' conventions (an empty paragraph, a
# source line too long for an 80-column editor); any line of complaint (an
# unknown macro, a table wider than the page, a line that cannot be broken)
# fails the check.
#   tests/doc/check_man_page.sh doc/tdsjson.1
set -u
page=${1:?usage: check_man_page.sh PAGE}
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT

LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>"$warnings" >/dev/null
groff -t -ww -man -Tutf8 -z "$page" 2>>"$warnings"
mandoc -Tlint "$page" >>"$warnings" 2>&1

if [ -s "$warnings" ]; then
  echo "$page renders with warnings:" >&2
  cat "$warnings" >&2
  exit 1
fi
echo "$page renders without warnings"
