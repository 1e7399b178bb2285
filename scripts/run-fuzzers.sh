#!/usr/bin/env bash
# Runs every libFuzzer target of a WITH_FUZZERS build for a number of seconds each,
# starting from its seed corpus; new inputs go to a scratch copy, findings to build/fuzz-findings.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-60}
only=${FUZZ_ONLY:-}
findings="$build/fuzz-findings"
mkdir -p "$findings"
status=0
while IFS='|' read -r name corpus; do
  [[ -n "$name" ]] || continue
  [[ -z "$only" || "$name" == "$only" ]] || continue
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  echo "== $name for ${seconds}s (seeds: ${corpus#"$PWD"/})"
  if ! "$build/$(find "$build" -name "$name" -type f -executable -printf '%P\n' | head -1)" \
      -max_total_time="$seconds" -artifact_prefix="$findings/$name-" -print_final_stats=1 \
      "$work" "$corpus" 2>&1 | tail -15; then
    status=1
  fi
done < "$build/fuzz_targets.txt"
exit $status
