#!/usr/bin/env bash
# cmake --install into a DESTDIR: the installed tree's layout, its programs run from there
# (the library found through RUNPATH and the program folder's link), and the man pages.
. "$(dirname "$0")/common.sh"

prefix=/opt/vortana
install_tree "$scratch/root" "$prefix"
root="$scratch/root$prefix"
lib="$root/$libdir"

for file in bin/kyrrel bin/arvendel bin/arvendel-cli bin/arvendel-publish bin/arvendel-mkqvc bin/arvendel-demoworld \
            bin/arvendel-standin include/kyrrel/vfs.h "$libdir/libKyrrel.so.$version" "$libdir/pkgconfig/kyrrel.pc" \
            "$libdir/cmake/Kyrrel/KyrrelConfig.cmake" "$libdir/arvendel/res.zip" share/applications/arvendel.desktop \
            share/icons/hicolor/64x64/apps/arvendel.png; do
  [[ -e "$root/$file" ]] || fail "not installed: $file"
done
[[ "$(readlink "$lib/libKyrrel.so.1")" == "libKyrrel.so.$version" ]] || fail "libKyrrel.so.1 is no link to the library"
[[ "$(readlink "$lib/libKyrrel.so")" == "libKyrrel.so.1" ]] || fail "libKyrrel.so is no link to libKyrrel.so.1"
readelf -d "$lib/libKyrrel.so.$version" | grep -q 'SONAME.*\[libKyrrel\.so\.1\]' || fail "the library's SONAME is not libKyrrel.so.1"
# The program folder loads the library by the name it has there.
[[ "$(readlink -f "$lib/arvendel/libKyrrel.so")" == "$lib/libKyrrel.so.$version" ]] \
  || fail "the program folder's libKyrrel.so does not reach the library"

# Every program answers --version and -h, from the installed tree (no system copy exists).
for program in kyrrel arvendel arvendel-cli arvendel-publish arvendel-mkqvc arvendel-demoworld arvendel-standin; do
  [[ "$(env DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= "$root/bin/$program" --version)" == "$program $version" ]] \
    || fail "$program --version does not print '$program $version'"
  help=$(env DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= "$root/bin/$program" -h) || fail "$program -h failed"
  [[ "$help" == usage:* ]] || fail "$program -h prints no usage: $help"
done
# The demo-world generator links the library: its RUNPATH finds the installed one.
loaded=$(ldd "$root/bin/arvendel-demoworld" | sed -n 's/.*libKyrrel\.so\.1 => \([^ ]*\) .*/\1/p')
[[ -n "$loaded" && "$(readlink -f "$loaded")" == "$lib/libKyrrel.so.$version" ]] || fail "arvendel-demoworld does not load the installed library: $(ldd "$root/bin/arvendel-demoworld" | grep Kyrrel)"
# No installed file keeps a search path into the build.
while IFS= read -r file; do
  if readelf -d "$file" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$file searches the build folder for libraries"
  fi
done < <(find "$root" -type f -perm -u+x)
expect_output "--tree DIR" "$root/bin/arvendel-publish" --help

# A package made, listed and verified with the installed tool.
mkdir -p "$scratch/tree/docs"
echo "installed" >"$scratch/tree/docs/note.txt"
expect_output "" "$root/bin/kyrrel" create "$scratch/note.vfs" "$scratch/tree"
expect_output "note.txt" "$root/bin/kyrrel" ls "$scratch/note.vfs"
[[ "$("$root/bin/kyrrel" cat "$scratch/note.vfs" docs/note.txt)" == "installed" ]] || fail "kyrrel cat read back other bytes"
expect_output "" "$root/bin/kyrrel" verify "$scratch/note.vfs"

# Through its link in bin, arvendel-cli works from the program folder: no QVC there yet.
set +e
"$root/bin/arvendel-cli" status --json --game "$scratch" >"$scratch/status.json" 2>/dev/null
code=$?
set -e
[[ $code -eq 3 ]] || fail "arvendel-cli status without QVC ended with $code, not 3"
grep -q '"reason":"configuration-not-loaded"' "$scratch/status.json" || fail "arvendel-cli status did not report the missing configuration: $(cat "$scratch/status.json")"

# Each man page renders with its NAME; kyrrel's holds every command its --help lists.
pages=("$root"/share/man/man1/*.1.gz)
[[ ${#pages[@]} -eq 7 ]] || fail "expected 7 man pages, found ${#pages[@]}"
for page in "${pages[@]}"; do
  name=$(basename "$page" .1.gz)
  text=$(MANWIDTH=200 man -P cat -l "$page" 2>&1) || fail "man -l $page failed"
  [[ "$text" == *"NAME"*"$name"* ]] || fail "the man page of $name has no NAME section"
done
kyrrel_page=$(MANWIDTH=200 man -P cat -l "$root/share/man/man1/kyrrel.1.gz")
for command in $("$root/bin/kyrrel" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p'); do
  [[ "$kyrrel_page" == *"usage: kyrrel $command "* ]] || fail "the kyrrel man page lacks the command $command"
done
echo "installed tree in $root: OK"
