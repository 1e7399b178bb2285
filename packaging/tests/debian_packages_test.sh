#!/usr/bin/env bash
# The Debian packages: cpack over the built tree (into the scratch folder) makes one per
# component; each holds exactly what its component installs; Qt is a dependency of the
# player's package only; lintian finds no error and no warning.
. "$(dirname "$0")/common.sh"

cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 \
  || fail "cpack failed: $(tail -n 20 "$scratch/cpack.log")"

declare -A packages=([library]=libkyrrel1 [development]=libkyrrel-dev [tools]=kyrrel
                     [publishing]=arvendel-publishing [player]=arvendel)
for component in "${!packages[@]}"; do
  name=${packages[$component]}
  deb="$scratch/packages/${name}_${version}_$(dpkg --print-architecture).deb"
  [[ -f "$deb" ]] || fail "no package $name"
  # What the package holds, against what the component installs (stripped, as packaged).
  DESTDIR="$scratch/$component" cmake --install "$build" --prefix /usr --component "$component" --strip >/dev/null
  (cd "$scratch/$component" && find . ! -type d | sort) >"$scratch/$component.installed"
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$scratch/$component.packaged"
  diff -u "$scratch/$component.installed" "$scratch/$component.packaged" \
    || fail "$name does not hold what the component $component installs"
  depends=$(dpkg-deb -f "$deb" Depends)
  if [[ $component == player ]]; then
    [[ "$depends" == *libqt6widgets6* ]] || fail "$name does not depend on Qt: $depends"
  else
    [[ "$depends" != *qt6* ]] || fail "$name depends on Qt: $depends"
  fi
  case $component in
    player | publishing | development) [[ "$depends" == *"libkyrrel1 (= $version)"* ]] || fail "$name lacks libkyrrel1: $depends" ;;
  esac
done
dpkg-deb --ctrl-tarfile "$scratch/packages/libkyrrel1_${version}_$(dpkg --print-architecture).deb" | tar -xO ./shlibs \
  | grep -q "^libKyrrel 1 libkyrrel1" || fail "libkyrrel1 has no shlibs entry for libKyrrel.so.1"

if ! command -v lintian >/dev/null; then
  echo "SKIPPED: lintian is not installed (scripts/install-deps.sh installs it); the packages were not checked"
  exit 77
fi
code=0
lintian --pedantic "$scratch"/packages/*.deb >"$scratch/lintian.log" 2>&1 || code=$?
# 1 is "tags found", which the lines below show; anything else is lintian failing.
[[ $code -le 1 ]] || fail "lintian could not check the packages ($code): $(tail -n 5 "$scratch/lintian.log")"
if grep -E '^[EW]: ' "$scratch/lintian.log"; then
  fail "lintian reports errors or warnings"
fi
echo "packages: $(cd "$scratch/packages" && ls ./*.deb | tr '\n' ' ')lintian: no error, no warning"
