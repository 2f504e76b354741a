#!/usr/bin/env bash
# Builds tests/consumer three ways (add_subdirectory, find_package after an
# install into a temporary prefix, a plain compiler line with pkg-config)
# and runs each result.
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
cxx=${CXX:-c++}

# 1. add_subdirectory of the source tree: only the library is built.
cmake -S "$src/tests/consumer" -B "$work/sub" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DKTL_SOURCE="$src" > /dev/null
cmake --build "$work/sub" > /dev/null
[ ! -e "$work/sub/ktl/tour" ] || { echo "consumer: ktl's examples were built" >&2; exit 1; }
check add_subdirectory "$work/sub/consumer"

# 2. install into a prefix, then find_package.
cmake -S "$src" -B "$work/ktl" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DKTL_TESTS=OFF \
      -DKTL_BENCH=OFF -DKTL_EXAMPLES=OFF -DKTL_INSTALL=ON -DCMAKE_INSTALL_PREFIX="$work/prefix" > /dev/null
cmake --build "$work/ktl" > /dev/null
cmake --install "$work/ktl" > /dev/null
cmake -S "$src/tests/consumer" -B "$work/pkg" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/pkg" > /dev/null
check find_package env LD_LIBRARY_PATH="$work/prefix/lib" "$work/pkg/consumer"

# 3. a plain compiler line.
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
"$cxx" -Wall -Wextra -Wpedantic -Werror -o "$work/plain" "$src/tests/consumer/main.cpp" $(pkg-config --cflags --libs ktl)
check pkg-config env LD_LIBRARY_PATH="$work/prefix/lib" "$work/plain"
