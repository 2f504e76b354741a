#!/usr/bin/env bash
# Code size of one formatting call site, ktl against printf, fmt::print and
# std::cout: (.text of a file with 101 calls - .text with 1 call) / 100, for
# 101 calls in one function and for 101 one-call functions, at -O2 and -Os.
# Call k prints 1 + k%4 arguments taken from (int, string, double, unsigned
# long) in a rotating order, so the argument-type lists are mixed. Then the
# compile time of a file with 20 such calls (user CPU, median of 5; "calls" is
# that minus the same file with no call). Then the same calls in a linked
# PIE executable, counting every mapped section beside .text.
#
#   bench/callsite/callsite.sh [repo-root]     (CXX picks the compiler, default g++)
set -euo pipefail
ROOT=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
CXX=${CXX:-g++}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
LIBS="ktl printf fmt cout"

header() {
  case $1 in
    ktl) echo '#include "ktl/ktl.hpp"'; echo 'using S = ktl::str;' ;;
    printf) echo '#include <cstdio>'; echo 'using S = const char*;' ;;
    fmt) echo '#include <fmt/core.h>'; echo '#include <string_view>'; echo 'using S = std::string_view;' ;;
    fmt-format.h) echo '#include <fmt/format.h>'; echo '#include <string_view>'; echo 'using S = std::string_view;' ;;
    cout) echo '#include <iostream>'; echo '#include <string_view>'; echo 'using S = std::string_view;' ;;
  esac
}

# call LIB K [width]: the statement for call K.
call() {
  local lib=$1 k=$2 spec=${3:-} n=$((1 + $2 % 4)) r=$((($2 / 4) % 4))
  local names=(i s d u) pf=(%d %s %g %lu) pw=(%8d %8s %8g %8lu)
  local args=() fmts=() j a
  for ((j = 0; j < n; j++)); do
    a=$(((r + j) % 4))
    args+=("${names[a]}")
    if [ -n "$spec" ]; then fmts+=("${pw[a]}"); else fmts+=("${pf[a]}"); fi
  done
  local ph="{}"; [ -n "$spec" ] && ph="{:>8}"
  case ${lib%-*} in
    ktl) printf '  ktl::println("c%d:%s"' "$k" "$(printf " $ph%.0s" "${args[@]}")"
         printf ', %s' "${args[@]}"; printf ');\n' ;;
    fmt) printf '  fmt::print("c%d:%s\\n"' "$k" "$(printf " $ph%.0s" "${args[@]}")"
         printf ', %s' "${args[@]}"; printf ');\n' ;;
    printf) printf '  std::printf("c%d:%s\\n"' "$k" "$(printf ' %s' "${fmts[@]}")"
         printf ', %s' "${args[@]}"; printf ');\n' ;;
    cout) printf '  std::cout << "c%d:"' "$k"
         for a in "${args[@]}"; do
           if [ -n "$spec" ]; then printf ' << " " << std::setw(8) << %s' "$a"; else printf ' << " " << %s' "$a"; fi
         done
         printf " << '\\\\n';\n" ;;
  esac
}

# gen LIB LAYOUT COUNT [width] > file
gen() {
  local lib=$1 layout=$2 count=$3 spec=${4:-} k
  header "$lib"
  [ "$lib" = cout ] && echo '#include <iomanip>'
  local params="int i, S s, double d, unsigned long u"
  if [ "$layout" = one ]; then
    echo "void all($params) {"
    for ((k = 0; k < count; k++)); do call "$lib" "$k" "$spec"; done
    echo "}"
  else
    for ((k = 0; k < count; k++)); do
      echo "void f$k($params) {"; call "$lib" "$k" "$spec"; echo "}"
    done
  fi
}

text_size() {  # sum of the .text* sections of an object
  size -A "$1" | awk '$1 ~ /^\.text/ { t += $2 } END { print t + 0 }'
}

compile() {  # compile SRC OBJ OPT
  $CXX -std=c++20 "$3" -I"$ROOT" -c "$1" -o "$2"
}

per_site() {  # LIB LAYOUT OPT [width] -> bytes per site
  local f1="$WORK/$1_$2_1.cpp" f101="$WORK/$1_$2_101.cpp"
  gen "$1" "$2" 1 "${4:-}" > "$f1"
  gen "$1" "$2" 101 "${4:-}" > "$f101"
  compile "$f1" "$f1.o" "$3"
  compile "$f101" "$f101.o" "$3"
  awk -v a="$(text_size "$f101.o")" -v b="$(text_size "$f1.o")" 'BEGIN { printf "%.1f", (a - b) / 100 }'
}

echo "call-site .text bytes per call, $($CXX --version | head -1)"
printf '%-28s' "layout / options"
for lib in $LIBS; do printf '%10s' "$lib"; done
printf '%12s\n' "ktl/fmt"
for spec in "" width; do
  for opt in -O2 -Os; do
    for layout in one many; do
      label="$layout-function $opt"; [ "$layout" = many ] && label="one-call-functions $opt"
      [ -n "$spec" ] && label="$label {:>8}"
      printf '%-28s' "$label"
      declare -A got=()
      for lib in $LIBS; do
        got[$lib]=$(per_site "$lib" "$layout" "$opt" "$spec")
        printf '%10s' "${got[$lib]}"
      done
      awk -v k="${got[ktl]}" -v f="${got[fmt]}" 'BEGIN { printf "%11.2fx\n", k / f }'
      unset got
    done
  done
done

# Linked PIE executables: the one-function file with a main that calls it,
# against libktl.so (KTL_LIB_DIR, default ROOT/build) or libfmt. Every
# section the loader maps counts (size -A, the ones with an address:
# .text, .rodata, .data, .data.rel.ro, .rela.dyn, .eh_frame, ...).
KTL_LIB_DIR=${KTL_LIB_DIR:-$ROOT/build}
gen_exe() {  # LIB COUNT > file
  gen "$1" one "$2"
  echo 'int main(int argc, char**) {'
  echo '  all(argc, "s", 1.5, 7ul);'
  echo '  return 0;'
  echo '}'
}
link_exe() {  # LIB SRC EXE OPT
  local libs=()
  case $1 in
    ktl) libs=(-L"$KTL_LIB_DIR" -lktl) ;;
    fmt) libs=(-lfmt) ;;
  esac
  $CXX -std=c++20 "$4" -fPIE -pie -I"$ROOT" "$2" -o "$3" "${libs[@]}"
}
alloc_size() {  # sum of the mapped sections of a linked file
  size -A "$1" | awk 'NR > 2 && $3 + 0 > 0 { t += $2 } END { print t + 0 }'
}
exe_per_site() {  # LIB OPT -> ".text all" bytes per site
  local e1="$WORK/exe_$1_1" e101="$WORK/exe_$1_101"
  gen_exe "$1" 1 > "$e1.cpp"
  gen_exe "$1" 101 > "$e101.cpp"
  link_exe "$1" "$e1.cpp" "$e1" "$2"
  link_exe "$1" "$e101.cpp" "$e101" "$2"
  awk -v a="$(text_size "$e101")" -v b="$(text_size "$e1")" \
      -v c="$(alloc_size "$e101")" -v d="$(alloc_size "$e1")" \
      'BEGIN { printf "%.1f %.1f\n", (a - b) / 100, (c - d) / 100 }'
}
echo
echo "linked PIE executable, bytes per call site (101 calls in one function):"
echo ".text / all mapped sections"
if [ -e "$KTL_LIB_DIR/libktl.so" ]; then
  printf '%-10s' options
  for lib in $LIBS; do printf '%16s' "$lib"; done
  printf '%14s\n' "ktl/fmt all"
  for opt in -O2 -Os; do
    printf '%-10s' "$opt"
    declare -A all=()
    for lib in $LIBS; do
      read -r t a < <(exe_per_site "$lib" "$opt")
      all[$lib]=$a
      printf '%16s' "$t / $a"
    done
    awk -v k="${all[ktl]}" -v f="${all[fmt]}" 'BEGIN { printf "%13.2fx\n", k / f }'
    unset all
  done
  echo "sections of the ktl executable that grow, bytes per site (-O2):"
  gen_exe ktl 1 > "$WORK/sec1.cpp"; gen_exe ktl 101 > "$WORK/sec101.cpp"
  link_exe ktl "$WORK/sec1.cpp" "$WORK/sec1" -O2; link_exe ktl "$WORK/sec101.cpp" "$WORK/sec101" -O2
  join <(size -A "$WORK/sec101" | awk 'NR > 2 && $3 + 0 > 0 { print $1, $2 }' | sort) \
       <(size -A "$WORK/sec1" | awk 'NR > 2 && $3 + 0 > 0 { print $1, $2 }' | sort) |
    awk '$2 != $3 { printf "  %-20s %8.1f\n", $1, ($2 - $3) / 100 }'
else
  echo "  (no $KTL_LIB_DIR/libktl.so: build first, or set KTL_LIB_DIR)"
fi

time_compile() {  # median user CPU seconds of 5 compiles of SRC
  local t=() TIMEFORMAT=%U
  for _ in 1 2 3 4 5; do
    t+=("$({ time compile "$1" "$1.o" -O2; } 2>&1)")
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n 3p
}
# Instructions the compiler runs (steady on a busy machine), when perf is there.
count_compile() {
  if command -v perf > /dev/null; then
    perf stat -x, -e instructions:u $CXX -std=c++20 -O2 -I"$ROOT" -c "$1" -o "$1.o" 2>&1 |
      awk -F, '/instructions/ { printf "%.0f", $1 / 1e6 }'
  else
    echo 0
  fi
}
echo
echo "compile time, 20 mixed calls in one function, -O2: user CPU seconds (median of 5)"
echo "and millions of compiler instructions; file = the whole file, headers = the"
echo "same file without the calls, calls = the difference"
printf '%-14s%10s%10s%10s%12s%12s\n' lib file headers calls "calls Minsn" "file Minsn"
for lib in $LIBS fmt-format.h; do
  gen "$lib" one 20 > "$WORK/ct_$lib.cpp"
  gen "$lib" one 0 > "$WORK/ct0_$lib.cpp"
  full=$(time_compile "$WORK/ct_$lib.cpp")
  base=$(time_compile "$WORK/ct0_$lib.cpp")
  ifull=$(count_compile "$WORK/ct_$lib.cpp")
  ibase=$(count_compile "$WORK/ct0_$lib.cpp")
  awk -v l="$lib" -v f="$full" -v b="$base" -v i="$ifull" -v j="$ibase" \
    'BEGIN { printf "%-14s%10.3f%10.3f%10.3f%12d%12d\n", l, f, b, f - b, i - j, i }'
done
