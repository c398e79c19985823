#!/bin/sh
# Configures (once) and builds everything into ./build with ccache, then
# links the third-party web assets into web/public.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QELUPS_BUILD_DIR:-$top/build}
# QELUPS_BUILD_TESTS=ON or OFF chooses whether the tests and benchmarks are
# built (their packages come with "bootstrap.sh test"); unset, a new build
# directory builds them when GoogleTest is installed and an existing one
# keeps its choice.
tests=${QELUPS_BUILD_TESTS:-}
if [ ! -f "$build/build.ninja" ]; then
  if [ -z "$tests" ]; then
    tests=ON
    for p in libgtest-dev libbenchmark-dev; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || tests=OFF
    done
  fi
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQELUPS_BUILD_TESTS="$tests" -DQELUPS_BUILD_BENCH="$tests"
elif [ -n "$tests" ]; then
  cmake -S "$top" -B "$build" -DQELUPS_BUILD_TESTS="$tests" -DQELUPS_BUILD_BENCH="$tests" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
"$top/scripts/link-web-assets.sh"
