#!/bin/bash
# Replays command lines through the bash completion and compares what it
# offers.
#   tests/doc/check_completion.sh doc/tdsjson.bash
set -u
source "${1:?usage: check_completion.sh COMPLETION_SCRIPT}"

failures=0
# expect "WORDS..." "OFFERED": the last word is the one being completed; bash
# splits at "=" by default, so "-port=1" arrives as "-port" "=" "1".
expect() {
  local line=$1 want=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _tdsjson
  local got="${COMPREPLY[*]}"
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' offered '$got', expected '$want'" >&2
    failures=$((failures + 1))
  fi
}

expect "tdsjson -p" "-password -port"
expect "tdsjson --p" "--password --port"
expect "tdsjson -q" "-query"
expect "tdsjson " "-db -host -password -port -query -user -help"
expect "tdsjson -host db1 -u" "-user"
expect "tdsjson -port " "1433 0"
expect "tdsjson -port 1" "1433"
expect "tdsjson -port = " "1433 0"
expect "tdsjson --port = 0" "0"
expect "tdsjson -port=1" "1433"
expect "tdsjson -password " ""
expect "tdsjson -user " ""
expect "tdsjson -query " ""
expect "tdsjson -db = " ""
expect "tdsjson -host localh" "localhost"

if ((failures > 0)); then exit 1; fi
echo "completion offers what each option takes"
