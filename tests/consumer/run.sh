#!/usr/bin/env bash
# Builds tests/consumer the ways the README documents (add_subdirectory,
# find_package after an install whose prefix is chosen at install time, the
# README's pkg-config line) and runs each result as the README says. The
# installed prefix is moved before use, so nothing may depend on where it
# was installed; the installed library's debug information must come from
# its separate debug file.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expect='consumer: [1, 4, 9]    ok 4 1267650600228229401496703205376'
check() {  # $1 = route, then the command that runs the program
  local route=$1; shift
  local out; out=$("$@")
  [ "$out" = "$expect" ] || { echo "consumer ($route): got '$out'" >&2; exit 1; }
  echo "consumer ($route): ok"
}
fail() { echo "consumer: $*" >&2; exit 1; }
cxx=${CXX:-c++}

# 1. add_subdirectory of the source tree: only the library is built.
cmake -S "$src/tests/consumer" -B "$work/sub" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DKTL_SOURCE="$src" > /dev/null
cmake --build "$work/sub" > /dev/null
[ ! -e "$work/sub/ktl/tour" ] || fail "ktl's examples were built"
check add_subdirectory "$work/sub/consumer"

# 2. The README's install: only the library is built; the prefix is given
# at install time.
cmake -S "$src" -B "$work/ktl" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DKTL_TESTS=OFF -DKTL_BENCH=OFF -DKTL_EXAMPLES=OFF > /dev/null
cmake --build "$work/ktl" > /dev/null
built=$(find "$work/ktl" -name '*_test' -o -name '*_bench' -o -name tour | head -1)
[ -z "$built" ] || fail "the install build made $built"
cmake --install "$work/ktl" --prefix "$work/first" > /dev/null
mv "$work/first" "$work/prefix"  # relocated: nothing may point at "first"
prefix=$work/prefix
lib=$(readlink -f "$prefix/lib/libktl.so")
[ -f "$lib.debug" ] || fail "no separate debug file beside $lib"
if readelf -S "$lib" | grep -q '\.debug_info'; then fail "the installed library keeps its debug sections"; fi
echo "consumer: installed $(du -k "$lib" | cut -f1) KiB + $(du -k "$lib.debug" | cut -f1) KiB of debug information"

# 3. find_package: CMake's build tree links with an rpath to the prefix.
cmake -S "$src/tests/consumer" -B "$work/pkg" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/pkg" > /dev/null
check find_package "$work/pkg/consumer"

# 4. The README's compiler line, as it stands there, with g++ as CXX.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
case $(pkg-config --cflags ktl) in
  *"-I$prefix/"*) ;;
  *) fail "pkg-config --cflags ktl gives '$(pkg-config --cflags ktl)', not the relocated prefix" ;;
esac
line=$(grep -m1 '^g++ -o app app.cpp .*pkg-config' "$src/README.md") || fail "README has no pkg-config line"
line=${line%%#*}
mkdir "$work/plain"
cp "$src/tests/consumer/main.cpp" "$work/plain/app.cpp"
(cd "$work/plain" && eval "${line/#g++/$cxx -Wall -Wextra -Wpedantic -Werror}")
check pkg-config "$work/plain/app"

# 5. A backtrace through ktl's own frames resolves from the debug file.
bt() { KTL_CONSUMER_PANIC=1 TOVA_BACKTRACE=full "$work/plain/app" 2>&1 >/dev/null || true; }
at='lang_start_internal$'
out=$(bt)
grep -A1 "$at" <<<"$out" | grep -q 'at .*/ktl/system/rt/rt\.cpp:[0-9]' ||
  fail "no source location for lang_start_internal in the backtrace: $out"
mv "$lib.debug" "$work/aside.debug"
if bt | grep -A1 "$at" | grep -q 'at .*rt\.cpp'; then fail "the location did not come from the debug file"; fi
echo "consumer (backtrace from the separate debug file): ok"

# 6. Too old a compiler or language mode: one readable line.
old_compiler() {  # $1 = expected message, $2 = compiler, then its last flags
  local want=$1 comp=$2; shift 2
  # shellcheck disable=SC2046
  local out; out=$("$comp" $(pkg-config --cflags ktl) "$@" -c "$src/tests/consumer/main.cpp" -o /dev/null 2>&1) &&
    fail "$comp $* accepted ktl"
  grep -q "$want" <<<"$out" || fail "$comp $* said: $out"
  [ "$(grep -c -E ': (fatal )?error:' <<<"$out")" -le 2 ] || fail "$comp $* gave more than the one error: $out"
}
old_compiler 'ktl needs C++20' "$cxx" -std=c++17
if command -v clang++-14 > /dev/null; then
  old_compiler 'ktl needs g++ 12 or clang++ 16 or newer' clang++-14
  cmake -S "$src" -B "$work/old" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 > "$work/old.log" 2>&1 &&
    fail "CMake configured ktl with clang++ 14"
  grep -q 'ktl needs g++ 12 or clang++ 16 or newer' "$work/old.log" || fail "CMake said: $(cat "$work/old.log")"
fi
echo "consumer (too old a compiler): ok"
