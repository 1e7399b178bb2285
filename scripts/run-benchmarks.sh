#!/usr/bin/env bash
# Runs every benchmark program of an optimised build (bench_* under <build>/bench).
# Each one measures us and a peer in the same run and prints "RATIO <name> <value>"
# lines (our throughput divided by the peer's; above 1 means we are faster).
set -euo pipefail
build=${1:?build dir}
only=${BENCH_ONLY:-}
status=0
for program in $(find "$build/bench" -maxdepth 2 -type f -executable -name 'bench_*' | sort); do
  name=$(basename "$program")
  [[ -z "$only" || "$name" == "$only" ]] || continue
  echo "== $name"
  "$program" || status=1
done
exit $status
