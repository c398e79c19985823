#!/bin/sh
# Installs what is missing, builds, and runs the server in the foreground
# against the UPS simulator (Ctrl-C stops both). The simulator plays
# tools/qelupssim/demo.scn on a pseudo-terminal that the server uses as its
# serial port. SIGTERM or SIGINT to this script stops the server (passed on
# as SIGTERM) and then the simulator.
#
# The data directory is ./run/data unless QELUPS_DATA_DIR says otherwise, so
# a demonstration never touches an installed server's files. Set
# QELUPS_UPS_PORT to a real serial device (or AUTO) to monitor a real UPS
# instead of the simulator.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QELUPS_BUILD_DIR:-$top/build}
"$top/scripts/bootstrap.sh"
"$top/scripts/build.sh"

QELUPS_DATA_DIR=${QELUPS_DATA_DIR:-$top/run/data}
export QELUPS_DATA_DIR
mkdir -p "$QELUPS_DATA_DIR"
cfg="$QELUPS_DATA_DIR/qelupsserver.cfg"

sim_pid=""
srv_pid=""
cleanup() {
  if [ -n "$srv_pid" ]; then kill -TERM "$srv_pid" 2>/dev/null || true; wait "$srv_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
}
# The shell runs a trap only once its foreground child has ended, so the
# server runs in the background and the script waits for it: a signal then
# ends the wait at once, and the exit trap stops both programs.
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

port=${QELUPS_UPS_PORT:-}
if [ -z "$port" ]; then
  port="$QELUPS_DATA_DIR/ttyUPS-simulador"
  "$build/tools/qelupssim/qelupssim" --link "$port" --script "$top/tools/qelupssim/demo.scn" </dev/null &
  sim_pid=$!
  i=0
  while [ ! -L "$port" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
fi

# Point the server's [com] porta at the UPS, keeping every other setting.
if [ -f "$cfg" ]; then
  awk -v port="$port" '
    /^\[/ { section = $0 }
    section == "[com]" && /^[ \t]*porta[ \t]*=/ { print "porta = " port; done = 1; next }
    { print }
    END { if (!done) { print "[com]"; print "porta = " port } }
  ' "$cfg" > "$cfg.new" && mv "$cfg.new" "$cfg" && chmod 600 "$cfg"
else
  umask 077
  printf '[com]\nporta = %s\n' "$port" > "$cfg"
fi

cd "$top"
echo "qelupsserver: data in $QELUPS_DATA_DIR, UPS on $port (Ctrl-C stops)"
"$build/qel/server/qelupsserver" "$@" &
srv_pid=$!
status=0
wait "$srv_pid" || status=$?
srv_pid=""
exit "$status"
