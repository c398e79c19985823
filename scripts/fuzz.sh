#!/bin/sh
# Builds the fuzz loops of the parsers with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-asan (only the loops and the
# libraries they link, with ccache) and runs them: a fixed number of
# iterations each, from a fixed seed. Any sanitizer report, broken check or
# undocumented exception fails the command, and the input that did it is
# printed in hex and left in build-asan/<loop>-falha.bin; replay it with
#   build-asan/tests/fuzz/<loop> --repetir build-asan/<loop>-falha.bin
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QELUPS_ASAN_BUILD_DIR:-$top/build-asan}
"$top/scripts/bootstrap.sh"
# -O1 and line tables only (-g1): the usual level for sanitizer builds,
# enough for symbolised reports, and it compiles in about half the time of
# -O2 -g, which is most of what this command adds to a test run. Assertions
# stay on (no NDEBUG).
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DQELUPS_SANITIZE=ON -DQELUPS_BUILD_FUZZ=ON -DQELUPS_BUILD_TESTS=OFF -DQELUPS_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)" --target qel_fuzz
ctest --test-dir "$build" --output-on-failure --no-tests=error -L fuzz -j "$(nproc)"
