#!/bin/sh
# Installs what is missing, builds, and runs the test suite.
#   scripts/test.sh              every test, then the fuzz loops
#   scripts/test.sh unit         unit tests only
#   scripts/test.sh integration  tests that run the real programs
#   scripts/test.sh fuzz         the fuzz loops only (scripts/fuzz.sh)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QELUPS_BUILD_DIR:-$top/build}
label=${1:-}
if [ "$label" != fuzz ]; then
  "$top/scripts/bootstrap.sh" test
  QELUPS_BUILD_TESTS=ON "$top/scripts/build.sh"
  # The Debian packages the package tests read are part of the build.
  if [ -z "$label" ] || [ "$label" = integration ]; then
    cmake --build "$build" --target qel_pacotes_teste
  fi
  # On a new build directory CTest knows no case's duration and starts them
  # in declaration order, so a 45 s case may start last and end the run
  # alone. It starts with the durations of a recent run instead (the cases
  # of 2 s or more, tests/duracoes-ctest.txt in CTest's own format; CTest
  # keeps its copy up to date after every run).
  custos="$build/Testing/Temporary/CTestCostData.txt"
  if [ ! -f "$custos" ]; then
    mkdir -p "$(dirname "$custos")"
    cp "$top/tests/duracoes-ctest.txt" "$custos"
  fi
  # Integration tests spend most of their time waiting on daemons, timers
  # and browsers, and CTest starts the longest first, so run many more of
  # them at once than there are cores: with fewer, the CPU idles while the
  # slots hold sleeping cases. On two cores, in runs taken one after the
  # other, 20 at once left 3-10 s of CPU idle per run and 24 about 0.5 s,
  # which ended runs 2-3 s sooner; 28 and 32 spent more CPU than that.
  labels=""
  if [ -n "$label" ]; then labels="-L $label"; fi
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j 24 $labels
fi
# The parsers under the sanitizers, in their own build directory.
if [ -z "$label" ] || [ "$label" = fuzz ]; then
  "$top/scripts/fuzz.sh"
fi
