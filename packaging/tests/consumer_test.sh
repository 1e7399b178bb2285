#!/usr/bin/env bash
# A program built against the installed library, once through pkg-config and once through
# find_package(Kyrrel), mounts a package made by the installed tool and reads a file.
. "$(dirname "$0")/common.sh"

prefix=/usr/local/vortana
install_tree "$scratch/root" "$prefix"
root="$scratch/root$prefix"
consumer_source="$source/packaging/tests/consumer"

mkdir -p "$scratch/tree/text"
printf 'read through the installed library\n' >"$scratch/tree/text/hello.txt"
"$root/bin/kyrrel" create "$scratch/hello.vfs" "$scratch/tree" >/dev/null || fail "kyrrel create failed"

# A sanitized library needs its runtime loaded first: the consumer is built the same way.
flags=()
if grep -q '^WITH_SANITIZERS:BOOL=ON' "$build/CMakeCache.txt"; then
  flags=(-fsanitize=address,undefined)
fi

# The pkg-config file is relocatable: found in the DESTDIR, it names the DESTDIR's paths.
export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
[[ "$(pkg-config --modversion kyrrel)" == "$version" ]] || fail "pkg-config reports another version"
# shellcheck disable=SC2046
g++ -std=c++20 "${flags[@]}" -o "$scratch/consumer-pkgconfig" "$consumer_source/main.cpp" \
  $(pkg-config --cflags --libs kyrrel) \
  || fail "the consumer does not build through pkg-config"

cmake -S "$consumer_source" -B "$scratch/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" >/dev/null \
  || fail "find_package(Kyrrel) does not configure"
cmake --build "$scratch/consumer-build" >/dev/null || fail "the consumer does not build through find_package(Kyrrel)"
grep -q "$root/$libdir/libKyrrel" "$scratch/consumer-build/build.ninja" \
  || fail "the consumer was not linked against the installed library"

# Neither links a copy of the library: both load the installed one.
for consumer in "$scratch/consumer-pkgconfig" "$scratch/consumer-build/consumer"; do
  out=$(LD_LIBRARY_PATH="$root/$libdir" "$consumer" "$scratch/hello.vfs" text/hello.txt) || fail "$consumer failed: $out"
  [[ "$out" == "read through the installed library" ]] || fail "$consumer read '$out'"
  LD_LIBRARY_PATH="$root/$libdir" ldd "$consumer" | grep -q "libKyrrel.so.1 => $root/$libdir/libKyrrel.so.1" \
    || fail "$consumer does not load libKyrrel.so.1 from the installed tree"
  # A missing file is the library's error, not a crash.
  if LD_LIBRARY_PATH="$root/$libdir" "$consumer" "$scratch/hello.vfs" text/missing.txt >/dev/null 2>&1; then
    fail "$consumer read a file that is not in the package"
  fi
done
echo "consumers built through pkg-config and find_package(Kyrrel): OK"
