# Shared by the packaging tests: sourced with the build folder, the source folder and a
# scratch folder of the test's own as $1 $2 $3.
set -euo pipefail

build=$1
source=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"

fail() { echo "FAIL: $*" >&2; exit 1; }
# expect_output <text> <command...>: the command succeeds and its output holds text.
expect_output() {
  local text=$1 output
  shift
  output=$("$@" 2>&1) || fail "$* failed: $output"
  [[ "$output" == *"$text"* ]] || fail "$* printed no '$text': $output"
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[[ -n "$version" && -n "$libdir" ]] || fail "no version or library folder in $build/CMakeCache.txt"

# install_tree <destdir> <prefix> [component]: cmake --install into a DESTDIR.
install_tree() {
  local component=()
  [[ $# -ge 3 ]] && component=(--component "$3")
  DESTDIR=$1 cmake --install "$build" --prefix "$2" "${component[@]}" >/dev/null
}

# A background program, stopped when the test ends.
background=()
stop_background() { for pid in "${background[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap stop_background EXIT

# start_standin <bucket name> <bucket folder> <keys file> <work folder>: serves the bucket
# on 127.0.0.1; sets $standin_port and writes certificates to <work folder>/tls.
start_standin() {
  local work=$4
  mkdir -p "$work"
  "$build/bin/arvendel-standin" --bucket "$1=$2" --region local-1 --domain-suffix .storage.example \
    --tls-dir "$work/tls" --make-certs --keys "$3" --port 0 --port-file "$work/standin.port" \
    --log "$work/standin.log" >/dev/null 2>&1 &
  background+=($!)
  for _ in $(seq 1 100); do
    [[ -s "$work/standin.port" ]] && break
    sleep 0.1
  done
  [[ -s "$work/standin.port" ]] || fail "the stand-in did not start: $(cat "$work/standin.log" 2>/dev/null)"
  standin_port=$(cat "$work/standin.port")
}
