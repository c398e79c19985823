#!/bin/sh
# Configures (once) and builds everything into ./build with ccache, then
# links the third-party web assets into web/public.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QELUPS_BUILD_DIR:-$top/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)"
"$top/scripts/link-web-assets.sh"
