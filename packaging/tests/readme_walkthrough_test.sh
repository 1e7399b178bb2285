#!/usr/bin/env bash
# Runs the README's walkthrough ("Publishing your own branch": publish, serve, mkqvc,
# status, switch, verify) as a reader would, from a copy of the top of the source tree
# whose build folder is this build, so that the documentation cannot drift from the
# programs. Every command of the walkthrough must succeed.
. "$(dirname "$0")/common.sh"

readme="$source/README.md"
# The fenced block after the marker line.
script=$(awk '/<!-- walkthrough -->/ {marked = 1; next}
              marked && /^```/ {if (inside) exit; inside = 1; next}
              inside {print}' "$readme")
[[ -n "$script" ]] || fail "README.md has no walkthrough block"
for step in arvendel-publish arvendel-standin arvendel-mkqvc "arvendel-cli status" "arvendel-cli switch" \
            "arvendel-cli verify"; do
  [[ "$script" == *"$step"* ]] || fail "the walkthrough no longer runs $step"
done

top="$scratch/top"
mkdir -p "$top"
ln -s "$build" "$top/build"
ln -s "$source/examples" "$top/examples"
# The walkthrough's own scratch folder (mktemp -d) is made in ours.
export TMPDIR="$scratch"
# Whatever the walkthrough leaves running in the background (the stand-in) ends with it,
# also when a step fails.
{ echo "trap 'kill \$(jobs -p) 2>/dev/null || true' EXIT"; printf '%s\n' "$script"; } >"$scratch/walkthrough.sh"
output=$(cd "$top" && bash -euo pipefail "$scratch/walkthrough.sh" 2>"$scratch/walkthrough.err") \
  || fail "the walkthrough failed: $output $(grep -v '^\[VFS\]' "$scratch/walkthrough.err")"
printf '%s\n' "$output" >"$scratch/walkthrough.out"

# What the README says the steps print.
for text in "published /branches/example-live/" "branch: example-live (Example Live)" "outcome: switched" \
            "outcome: ok" "branch: example-test (Example Test)"; do
  [[ "$output" == *"$text"* ]] || fail "the walkthrough printed no '$text': $output"
done
echo "README walkthrough: OK"
