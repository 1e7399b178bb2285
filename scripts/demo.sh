#!/usr/bin/env bash
# A whole switch from the terminal, headless: builds the programs, generates the demo world
# (branch A installed in a game folder, branches A and B in a bucket), serves the bucket
# with the storage stand-in on 127.0.0.1, runs `arvendel-cli status` and
# `arvendel-cli switch` against it, checks the game folder against branch B file by file
# (packed files read back through the package library) and prints a short report. With a
# display (DISPLAY or WAYLAND_DISPLAY) it then opens the window program on the switched game.
#
#   scripts/demo.sh [BUILD_DIR]     (default: build; the demo lives in BUILD_DIR/demo)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
demo="$build/demo"
world="$demo/world"
program="$demo/program"

step() { printf '\n== %s\n' "$*"; }

step "building"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target arvendel-cli arvendel-demoworld storage_standin Kyrrel

bin="$build/bin"
demoworld="$bin/arvendel-demoworld"
standin_program="$bin/arvendel-standin"

step "generating the demo world"
rm -rf "$demo"
mkdir -p "$demo" "$program"
# The package library's trace lines go to the generator's log, not between the report's lines.
"$demoworld" generate --preset demo --out "$world" 2>"$demo/generate.log" \
  || { tail -n 20 "$demo/generate.log" >&2; exit 1; }

# A top-level key of world.yaml, and a key of one of its branches.
manifest_value() { sed -n "s/^$1: *\"\{0,1\}\([^\"]*\)\"\{0,1\}$/\1/p" "$world/world.yaml" | head -n 1; }
branch_id() { awk -v branch="$1:" '$1 == branch {inside = 1; next} /^[^ ]/ {inside = 0} inside && $1 == "Id:" {print $2; exit}' "$world/world.yaml"; }
bucket=$(manifest_value Bucket)
region=$(manifest_value Region)
suffix=$(manifest_value DomainSuffix)
from=$(branch_id BranchA)
to=$(branch_id BranchB)

step "starting the storage stand-in on 127.0.0.1"
"$standin_program" --bucket "$bucket=$world/bucket" --region "$region" --domain-suffix "$suffix" \
  --tls-dir "$demo/tls" --make-certs --keys "$world/standin-keys.txt" \
  --port 0 --port-file "$demo/standin.port" --log "$demo/standin.log" >/dev/null &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [[ -s "$demo/standin.port" ]] && break
  kill -0 "$standin_pid" 2>/dev/null || { echo "demo: the stand-in did not start" >&2; exit 1; }
  sleep 0.1
done
port=$(cat "$demo/standin.port")
echo "listening on 127.0.0.1:$port"

step "writing the program folder (arvendel-cli, libKyrrel.so, QVC)"
cp "$bin/arvendel-cli" "$bin/libKyrrel.so" "$program/"
"$demoworld" static-config --world "$world" --connect-to "127.0.0.1:$port" \
  --ca-file "$demo/tls/ca.pem" --qvc "$program/QVC"

step "arvendel-cli status"
status_code=0
"$program/arvendel-cli" status --game "$world/game" || status_code=$?

step "arvendel-cli switch $to"
start=$(date +%s%N)
switch_code=0
"$program/arvendel-cli" switch "$to" --game "$world/game" 2>"$demo/switch.stderr" || switch_code=$?
# Its standard error without the package library's trace lines (they are kept in the file).
grep -v '^\[VFS\]' "$demo/switch.stderr" >&2 || true
millis=$(( ($(date +%s%N) - start) / 1000000 ))

step "checking the game folder against branch $to"
check_code=0
"$demoworld" check --world "$world" --game "$world/game" --branch "$to" --switched-from "$from" \
  || check_code=$?

step "report"
files=$(find "$world/game" -type f | wc -l)
printf 'game folder:     %s (%s files)\n' "$world/game" "$files"
printf 'status:          exit %s\n' "$status_code"
printf 'switch %s -> %s: exit %s in %d.%03d s\n' "$from" "$to" "$switch_code" $((millis / 1000)) $((millis % 1000))
printf 'check:           %s\n' "$([[ $check_code -eq 0 ]] && echo "the game folder matches branch $to" || echo "differences found")"
printf 'log:             %s\n' "$program/Log"
if [[ $status_code -eq 0 && $switch_code -eq 0 && $check_code -eq 0 ]]; then
  echo "DEMO SUCCEEDED"
  # On a desktop the window program opens on the switched game, with the stand-in still
  # serving: its program folder sits inside the game folder, where it detects the game.
  if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    step "the window program on the switched game (close it to end the demo)"
    cmake --build "$build" -j "$(nproc)" --target arvendel >/dev/null
    window_program="$world/game/arvendel"
    mkdir -p "$window_program"
    cp "$bin/arvendel" "$bin/libKyrrel.so" "$bin/res.zip" "$program/QVC" "$window_program/"
    "$window_program/arvendel" || echo "demo: the window program ended with exit $?"
  fi
else
  echo "DEMO FAILED"
  exit 1
fi
