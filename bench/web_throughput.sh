#!/bin/sh
# Web throughput of the chart feeds and the status page, side by side with
# static files of the same sizes served by the same server.
#
#   apt-get install wrk               # once, as root; the load generator
#   ./scripts/build.sh                # qelupsserver, qelupssim, web links
#   bench/web_throughput.sh [SECONDS] [CONNECTIONS]
#
# The real server runs against the UPS simulator (streaming readings twice a
# second) in a network namespace of its own (tests/netns-run); wrk, a
# second process in that namespace, loads each URL on the loopback
# interface for SECONDS (default 10) with CONNECTIONS concurrent
# connections (default 8) and one thread, then the script prints requests
# per second and the 99th-percentile latency of each. The server closes
# every connection after its answer (no keep-alive), so each request
# includes a TCP connection setup, for the static files as well.
#
# QELUPS_BUILD_DIR names another build directory (default ./build).
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${QELUPS_BUILD_DIR:-$top/build}
server=$build/qel/server/qelupsserver
sim=$build/tools/qelupssim/qelupssim

if [ "${1:-}" != "--inside" ]; then
  command -v wrk >/dev/null 2>&1 || { echo "web_throughput: wrk is missing: apt-get install wrk" >&2; exit 1; }
  for f in "$server" "$sim"; do
    [ -x "$f" ] || { echo "web_throughput: $f is missing: build first (scripts/build.sh)" >&2; exit 1; }
  done
  [ -e "$top/web/public/javascript/jquery.js" ] ||
    { echo "web_throughput: web assets not linked: run scripts/link-web-assets.sh" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/qel-web-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  "$top/tests/netns-run" "$0" --inside "$work" "${1:-10}" "${2:-8}"
  exit $?
fi

# --- inside the namespace -------------------------------------------------
work=$2
seconds=$3
connections=$4
cd "$work"
mkdir -p data web/public/bench
ln -s "$top/web/views" web/views
# The repository's public files, plus the static files of this benchmark
# (kept out of the source tree).
for entry in "$top"/web/public/*; do
  ln -s "$entry" "web/public/$(basename "$entry")"
done
printf '[com]\nporta = %s/ttyUPS\n' "$work" > data/qelupsserver.cfg

"$sim" --link "$work/ttyUPS" < /dev/null > sim.out 2> sim.err &
sim_pid=$!
QELUPS_DATA_DIR=$work/data "$server" > server.out 2> server.err &
server_pid=$!
trap 'kill "$server_pid" "$sim_pid" 2>/dev/null; wait 2>/dev/null' EXIT

# Until the UPS is identified and the feeds answer "ok".
i=0
until curl -sf http://127.0.0.1:2001/dados_graficos_gauge 2>/dev/null | grep -q '"status":"ok"'; do
  i=$((i + 1))
  [ $i -lt 100 ] || { echo "web_throughput: the server never identified the UPS" >&2; cat server.err >&2; exit 1; }
  sleep 0.2
done
# A few seconds of readings, so the series holds data items.
sleep 5

# Static twins: files of exactly the size of each dynamic answer's body.
for page in dados_graficos dados_graficos_gauge status; do
  size=$(curl -s "http://127.0.0.1:2001/$page" | wc -c)
  head -c "$size" /dev/zero | tr '\0' 'x' > "web/public/bench/$page.txt"
done

# "<url> <requests/s> <p99>" from one wrk run.
measure() {
  wrk -t1 -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:2001$1" > wrk.out 2>&1 || {
    cat wrk.out >&2
    exit 1
  }
  rps=$(awk '/^Requests\/sec:/ {print $2}' wrk.out)
  p99=$(awk '$1 == "99%" {print $2}' wrk.out)
  errors=$(awk '/Non-2xx or 3xx responses:|Socket errors:/ {print}' wrk.out | tr '\n' ' ')
  printf '%-40s %8s bytes %10s req/s  p99 %9s  %s\n' "$1" "$(curl -s "http://127.0.0.1:2001$1" | wc -c)" \
    "$rps" "$p99" "$errors"
  echo "$rps" > rps.last
}

echo "qelupsserver web throughput: wrk, 1 thread, $connections connections, ${seconds}s per URL"
for page in dados_graficos dados_graficos_gauge status; do
  measure "/$page"
  dynamic=$(cat rps.last)
  measure "/public/bench/$page.txt"
  static=$(cat rps.last)
  awk -v d="$dynamic" -v s="$static" 'BEGIN { printf "%-40s %.2f of the static rate\n\n", "", d / s }'
done
