#!/usr/bin/env bash
# The player bundle, made from the build into the scratch folder and unpacked inside a
# demo game folder as players do: arvendel-cli status detects the game from the bundle's
# own folder, the window program starts on the offscreen platform, and the desktop entry
# it installs points at the unpacked program.
. "$(dirname "$0")/common.sh"

cmake -DOUT="$scratch/bundle.tar.gz" -DSTAGE="$scratch/stage" -P "$build/packaging/player_bundle.cmake" \
  >"$scratch/bundle.log" 2>&1 || fail "the bundle was not made: $(cat "$scratch/bundle.log")"
listing=$(tar -tzf "$scratch/bundle.tar.gz" | sort | tr '\n' ' ')
expected="Arvendel/ Arvendel/README.txt Arvendel/arvendel Arvendel/arvendel-cli Arvendel/arvendel.png \
Arvendel/install-desktop-entry.sh Arvendel/libKyrrel.so Arvendel/res.zip Arvendel/share/ Arvendel/share/arvendel.desktop "
[[ "$listing" == "$expected" ]] || fail "the bundle holds: $listing"

"$build/bin/arvendel-demoworld" generate --out "$scratch/world" >"$scratch/generate.log" 2>&1 \
  || fail "no demo world: $(tail -n 5 "$scratch/generate.log")"
game="$scratch/world/game"
tar -xzf "$scratch/bundle.tar.gz" -C "$game"
program="$game/Arvendel"
grep -q "proxy.txt" "$program/README.txt" || fail "the players' README does not explain proxy.txt"
grep -q "apt install .*libqt6widgets6" "$program/README.txt" || fail "the players' README does not list what it needs"
ldd "$program/arvendel" "$program/arvendel-cli" | grep "not found" && fail "the bundle's programs miss libraries"

start_standin vortana-demo "$scratch/world/bucket" "$scratch/world/standin-keys.txt" "$scratch/standin"
"$build/bin/arvendel-demoworld" static-config --world "$scratch/world" --connect-to "127.0.0.1:$standin_port" \
  --ca-file "$scratch/standin/tls/ca.pem" --qvc "$program/QVC" >/dev/null 2>&1 || fail "no QVC for the bundle"

# Detected from the program's own folder, inside the game folder, as the program runs there.
status=$(cd / && "$program/arvendel-cli" status 2>"$scratch/status.err") \
  || fail "arvendel-cli status from the bundle failed: $status $(cat "$scratch/status.err")"
[[ "$status" == *"state: ready"* && "$status" == *"game folder: $game"* ]] || fail "status from the bundle: $status"

# The window program: its configuration loaded, its windows made; it then runs until closed.
rm -rf "$program/Log"
QT_QPA_PLATFORM=offscreen "$program/arvendel" >"$scratch/window.out" 2>"$scratch/window.err" &
window=$!
background+=("$window")
# Its windows trace their creation into its log, which is written in blocks.
for _ in $(seq 1 100); do
  grep -qs "AlertViewModel created" "$program"/Log/QuoveraLib.*INFO.* \
    && grep -qs "Loading config done" "$program"/Log/QuoveraLib.*INFO.* && break
  sleep 0.1
done
grep -qs "Dynamic config loading done" "$program"/Log/QuoveraLib.*INFO.* \
  || fail "the window program did not load its configuration: $(cat "$scratch/window.err")"
grep -qs "MainViewModel created" "$program"/Log/QuoveraLib.*INFO.* || fail "the window program made no main window"
sleep 0.5
kill -0 "$window" 2>/dev/null || fail "the window program ended: $(cat "$scratch/window.err")"
if grep -hE '^[EWF][0-9]{8} ' "$program"/Log/QuoveraLib.*INFO.*; then fail "the window program logged problems"; fi

# The desktop entry: written for the unpacked folder, valid where the validator is installed.
entry=$(XDG_DATA_HOME="$scratch/xdg" "$program/install-desktop-entry.sh") || fail "install-desktop-entry.sh failed"
grep -qx "Exec=\"$program/arvendel\"" "$entry" || fail "the desktop entry does not start $program/arvendel: $(cat "$entry")"
grep -qx "Icon=$program/arvendel.png" "$entry" || fail "the desktop entry has no icon of the bundle"
grep -qx "Path=$program" "$entry" || fail "the desktop entry does not start in the program folder"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "the desktop entry is not valid"
fi
# A folder name with spaces and sed's special characters gives the same entry.
odd="$scratch/My Games & more|x/Arvendel"
mkdir -p "$(dirname "$odd")"
cp -r "$program" "$odd"
entry=$(XDG_DATA_HOME="$scratch/xdg-odd" "$odd/install-desktop-entry.sh") || fail "install-desktop-entry.sh failed in $odd"
grep -qxF "Exec=\"$odd/arvendel\"" "$entry" || fail "the desktop entry does not start $odd/arvendel: $(cat "$entry")"
grep -qxF "Path=$odd" "$entry" || fail "the desktop entry does not start in $odd"
# A name the Exec line would have to escape is refused.
mkdir -p "$scratch/price\$5"
cp -r "$program" "$scratch/price\$5/Arvendel"
if XDG_DATA_HOME="$scratch/xdg-refused" "$scratch/price\$5/Arvendel/install-desktop-entry.sh" 2>/dev/null; then
  fail "install-desktop-entry.sh wrote an entry for a folder with a \$ in its name"
fi
echo "player bundle ($(stat -c %s "$scratch/bundle.tar.gz") bytes) runs in $game: OK"
