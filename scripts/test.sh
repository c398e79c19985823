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
  # What the run cost, said after CTest's own summary: the wall time, the
  # machine's CPU time over it (every process, the suite's and any other)
  # and the five longest entries. Idle time near zero means the run was
  # bound by CPU, and only cheaper cases make it shorter; much idle time
  # means it waited, on a long entry or on timers.
  registro="$build/Testing/Temporary/saida-ctest.log"
  cpu_antes=$(head -n 1 /proc/stat)
  inicio=$(date +%s.%N)
  status=0
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j 24 -O "$registro" $labels || status=$?
  fim=$(date +%s.%N)
  cpu_depois=$(head -n 1 /proc/stat)
  printf '%s\n%s\n' "$cpu_antes" "$cpu_depois" | awk -v inicio="$inicio" -v fim="$fim" -v hz="$(getconf CLK_TCK)" \
    -v nucleos="$(nproc)" '
    NR == 1 { for (i = 2; i <= 9; i++) a[i] = $i }
    NR == 2 {
      usuario = ($2 + $3 - a[2] - a[3]) / hz
      sistema = ($4 + $7 + $8 - a[4] - a[7] - a[8]) / hz
      ocioso = ($5 + $6 - a[5] - a[6]) / hz
      roubado = ($9 - a[9]) / hz
      printf "test.sh: %.1f s of wall time; CPU %.1f s user + %.1f s system, %.1f s idle (%d cores)",
             fim - inicio, usuario, sistema, ocioso, nucleos
      # Time the host of a virtual machine kept for itself, where it says so.
      if (roubado > 0) printf ", %.1f s taken by the host", roubado
      printf "\n"
    }'
  echo "test.sh: the longest entries:"
  [ ! -f "$registro" ] || sed -n -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec$/\2 \1/p' "$registro" |
    sort -rn | head -n 5 | sed 's/^/  /'
  [ "$status" -eq 0 ] || exit "$status"
fi
# The parsers under the sanitizers, in their own build directory.
if [ -z "$label" ] || [ "$label" = fuzz ]; then
  "$top/scripts/fuzz.sh"
fi
