# Sourced by the tests: start_server SCENARIO.json starts the bundled test
# server on 127.0.0.1 and port 0, sets $port to the port it chose, and stops
# it when the test ends. The demo scenario's password is public.
set -eu
work=${AUTOPKGTEST_TMP:-$(mktemp -d)}
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true' EXIT
demo_query="SELECT id, customer, city, total, weight_kg, paid, placed_at, delivered_at, note, ref FROM orders ORDER BY id"
export TDSJSON_PASSWORD=demo-password

start_server() {
  python3 testserver/tdsserver.py --scenario "$1" --port 0 --log "$work/server.log" >"$work/port" &
  server=$!
  port=""
  for _ in $(seq 100); do
    port=$(head -n 1 "$work/port")
    [ -z "$port" ] || return 0
    sleep 0.1
  done
  echo "the test server did not start" >&2
  exit 1
}

# run_tdsjson QUERY: the installed program with the demo login; its output
# in $work/out, its standard error in $work/err, its status in $code.
run_tdsjson() {
  code=0
  timeout 120 tdsjson -host 127.0.0.1 -port "$port" -user demo -db shop -query "$1" \
    >"$work/out" 2>"$work/err" || code=$?
}

fail() {
  echo "FAIL: $*" >&2
  echo "status $code; standard output: $(head -c 500 "$work/out")" >&2
  echo "standard error: $(head -c 500 "$work/err")" >&2
  exit 1
}
