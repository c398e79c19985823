#!/bin/sh
# Installs what is missing, builds, and runs the server in the foreground
# (Ctrl-C stops it). The data directory is /var/lib/qelups unless
# QELUPS_DATA_DIR says otherwise; the web files are served from this tree.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QELUPS_BUILD_DIR:-$top/build}
"$top/scripts/bootstrap.sh"
"$top/scripts/build.sh"
cd "$top"
exec "$build/qel/server/qelupsserver" "$@"
