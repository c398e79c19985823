#!/bin/sh
# SNMP GET throughput and latency of our agent beside net-snmp's snmpd,
# loaded by the same generator (bench/snmp_load.cpp) in the same run.
#
#   ./scripts/build.sh                  # qelupsserver, qelupssim, snmp_load
#   bench/snmp_throughput.sh [SECONDS] [WINDOW] [ROUNDS]
#
# Inside a network namespace of its own (tests/netns-run) the script starts
# the real server against the UPS simulator (the agent on UDP 11161) and
# snmpd with a minimal configuration on 127.0.0.1:16161 answering the same
# sysName. Each round loads our agent and then snmpd for SECONDS (default
# 5) with WINDOW requests in flight (default 8); ROUNDS rounds (default 3)
# alternate the two so that load on the shared machine hits both alike.
# Prints requests per second and latency percentiles of each, then the
# resident memory of both daemons.
#
# QELUPS_BUILD_DIR names another build directory (default ./build).
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${QELUPS_BUILD_DIR:-$top/build}
server=$build/qel/server/qelupsserver
sim=$build/tools/qelupssim/qelupssim
load=$build/bench/snmp_load

if [ "${1:-}" != "--inside" ]; then
  for f in "$server" "$sim" "$load"; do
    [ -x "$f" ] || { echo "snmp_throughput: $f is missing: build first (scripts/build.sh)" >&2; exit 1; }
  done
  [ -x /usr/sbin/snmpd ] || { echo "snmp_throughput: snmpd is missing: apt-get install snmpd snmp" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/qel-snmp-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  "$top/tests/netns-run" "$0" --inside "$work" "${1:-5}" "${2:-8}" "${3:-3}"
  exit $?
fi

# --- inside the namespace -------------------------------------------------
work=$2
seconds=$3
window=$4
rounds=$5
cd "$work"
mkdir -p data snmp
# The server refuses to start without its pages in the working directory.
ln -s "$top/web" web
printf '[com]\nporta = %s/ttyUPS\n' "$work" > data/qelupsserver.cfg
# snmpd: the sysName of our agent, read-only community, nothing else set.
cat > snmp/snmpd.conf <<CONF
rocommunity public 127.0.0.1
sysName NobreakQEL
CONF
printf 'mibs :\n' > snmp/snmp.conf
export SNMPCONFPATH=$work/snmp SNMP_PERSISTENT_DIR=$work/snmp

"$sim" --link "$work/ttyUPS" < /dev/null > sim.out 2> sim.err &
sim_pid=$!
QELUPS_DATA_DIR=$work/data "$server" > server.out 2> server.err &
server_pid=$!
/usr/sbin/snmpd -f -C -c "$work/snmp/snmpd.conf" -Lf "$work/snmpd.log" udp:127.0.0.1:16161 &
snmpd_pid=$!
trap 'kill "$server_pid" "$sim_pid" "$snmpd_pid" 2>/dev/null; wait 2>/dev/null' EXIT

ready() {
  i=0
  until snmpget -v2c -c public -t 0.2 -r 0 -Oqv "127.0.0.1:$1" .1.3.6.1.2.1.1.5.0 2>/dev/null | grep -q NobreakQEL; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "snmp_throughput: nothing answers on port $1" >&2; cat server.err snmpd.log >&2; exit 1; }
    sleep 0.2
  done
}
ready 11161
ready 16161

rss() { awk '/^VmRSS/ { print $2 " kB" }' "/proc/$1/status"; }

echo "agent    req/s  median_us  p90_us  p99_us  max_us  lost   (window $window, ${seconds}s each)"
# A short warm-up of each, not reported.
"$load" 127.0.0.1 11161 1 "$window" > /dev/null
"$load" 127.0.0.1 16161 1 "$window" > /dev/null
r=1
while [ $r -le "$rounds" ]; do
  printf 'qel      %s\n' "$("$load" 127.0.0.1 11161 "$seconds" "$window")"
  printf 'snmpd    %s\n' "$("$load" 127.0.0.1 16161 "$seconds" "$window")"
  r=$((r + 1))
done
echo "RSS after the load: qelupsserver $(rss "$server_pid"), snmpd $(rss "$snmpd_pid")"
