#!/bin/sh
# Installs what is missing, builds, and runs the test suite.
#   scripts/test.sh              every test
#   scripts/test.sh unit         unit tests only
#   scripts/test.sh integration  tests that run the real programs
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QELUPS_BUILD_DIR:-$top/build}
"$top/scripts/bootstrap.sh" test
QELUPS_BUILD_TESTS=ON "$top/scripts/build.sh"
label=""
if [ $# -gt 0 ]; then label="-L $1"; fi
# Integration tests spend most of their time waiting on daemons and timers
# (a suite run takes about a third of its wall time in CPU at four at once),
# so run more of them at once than there are cores.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j 8 $label
