#!/usr/bin/env bash
# Compile time of ktl's public headers against their nearest std or fmt
# counterparts, as a user compiles them: g++ -std=c++20 -O2 -c, CPU time
# (user + system) of the compiler, median of 5 runs, each pair's two sides
# interleaved. One ratio line per pair, ktl over its peer; a target marks
# the pairs that have one.
#
#   bench/compile_time/compile_time.sh [repo-root]   (CXX picks the compiler, default g++)
set -euo pipefail
ROOT=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
CXX=${CXX:-g++}
RUNS=${RUNS:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# 20 calls mixing int, text, double and unsigned long arguments, 1 to 4 per
# call, some with width, precision, alternate-form and debug specifications.
calls() {  # calls ktl|fmt
  local k specs=("{}" "{:>8}" "{:#x}" "{:.3}" "{:?}" "{:<6}" "{:08}" "{:+}")
  for ((k = 0; k < 20; k++)); do
    local n=$((1 + k % 4)) j ph="" args="" names=(i s d u) a spec
    for ((j = 0; j < n; j++)); do
      a=$(((k / 4 + j) % 4))
      spec=${specs[(k + j) % 8]}
      case $a/$spec in  # keep each placeholder valid for its argument
        1/"{:#x}"|1/"{:08}"|1/"{:+}"|2/"{:#x}") spec="{}" ;;
        0/"{:.3}"|3/"{:.3}"|3/"{:+}") spec="{:>8}" ;;
      esac
      [ "$1" = fmt ] && [ "$spec" = "{:?}" ] && spec="{}"
      ph+=" $spec"; args+=", ${names[a]}"
    done
    if [ "$1" = ktl ]; then echo "  ktl::println(\"c$k:$ph\"$args);"
    else echo "  fmt::print(\"c$k:$ph\\n\"$args);"; fi
  done
}

src() {  # src NAME LINES...: a file of #include lines (and a body)
  local name=$1; shift
  printf '%s\n' "$@" > "$WORK/$name.cpp"
  echo "$WORK/$name.cpp"
}

cpu() {  # user + system seconds of one compile of SRC
  local TIMEFORMAT='%U %S' t
  t=$({ time $CXX -std=c++20 -O2 -I"$ROOT" -c "$1" -o "$1.o"; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

pair() {  # pair LABEL TARGET KTL_SRC PEER_SRC: prints ktl, peer and the ratio
  local label=$1 target=$2 a=() b=() i
  $CXX -std=c++20 -O2 -I"$ROOT" -c "$3" -o "$3.o"  # warm the caches; fails loudly
  $CXX -std=c++20 -O2 -I"$ROOT" -c "$4" -o "$4.o"
  for ((i = 0; i < RUNS; i++)); do
    a+=("$(cpu "$3")")
    b+=("$(cpu "$4")")
  done
  awk -v l="$label" -v k="$(median "${a[@]}")" -v p="$(median "${b[@]}")" -v t="$target" 'BEGIN {
    r = k / p
    printf "%-58s %7.3f s %7.3f s %6.2fx", l, k, p, r
    if (t != "") printf "  (target <= %s: %s)", t, (r <= t + 1e-9 ? "met" : "NOT MET")
    printf "\n"
  }'
}

body_ktl="void all(int i, ktl::str s, double d, unsigned long u) {"
body_fmt="void all(int i, std::string_view s, double d, unsigned long u) {"
mapfile -t KTL_CALLS < <(calls ktl)
mapfile -t FMT_CALLS < <(calls fmt)

echo "compile time, $($CXX --version | head -1), -O2: CPU seconds, median of $RUNS (ktl, peer, ratio)"
pair "ktl/fmt.hpp + 20 calls vs fmt/core.h + 20 calls" 1.1 \
  "$(src fmt20 '#include "ktl/fmt.hpp"' "$body_ktl" "${KTL_CALLS[@]}" "}")" \
  "$(src fmtcore20 '#include <fmt/core.h>' '#include <string_view>' "$body_fmt" "${FMT_CALLS[@]}" "}")"
pair "ktl/fs.hpp vs <filesystem>" 1.0 \
  "$(src fs '#include "ktl/fs.hpp"')" "$(src std_fs '#include <filesystem>')"
pair "ktl/thread.hpp vs <thread> + <mutex>" 1.0 \
  "$(src thread '#include "ktl/thread.hpp"')" "$(src std_thread '#include <thread>' '#include <mutex>')"
pair "ktl/collections.hpp vs <map> + <algorithm>" 1.0 \
  "$(src coll '#include "ktl/collections.hpp"')" "$(src std_coll '#include <map>' '#include <algorithm>')"
pair "ktl/str.hpp vs <string>" 1.0 \
  "$(src str '#include "ktl/str.hpp"')" "$(src std_str '#include <string>')"
pair "ktl/ktl.hpp vs fmt/format.h + <filesystem> + <thread>" 1.0 \
  "$(src all '#include "ktl/ktl.hpp"')" \
  "$(src std_all '#include <fmt/format.h>' '#include <filesystem>' '#include <thread>')"
# The other areas, against the std headers closest to what they hold.
pair "ktl/fmt.hpp vs fmt/core.h" "" "$(src fmt '#include "ktl/fmt.hpp"')" "$(src fmtcore '#include <fmt/core.h>')"
pair "ktl/error.hpp vs <optional> + <system_error>" "" \
  "$(src error '#include "ktl/error.hpp"')" "$(src std_error '#include <optional>' '#include <system_error>')"
pair "ktl/io.hpp vs <iostream> + <fstream>" "" \
  "$(src io '#include "ktl/io.hpp"')" "$(src std_io '#include <iostream>' '#include <fstream>')"
pair "ktl/process.hpp vs <filesystem> + <cstdlib>" "" \
  "$(src process '#include "ktl/process.hpp"')" "$(src std_process '#include <filesystem>' '#include <cstdlib>')"
pair "ktl/net.hpp vs <string> + <vector> + <system_error>" "" \
  "$(src net '#include "ktl/net.hpp"')" \
  "$(src std_net '#include <string>' '#include <vector>' '#include <system_error>')"
pair "ktl/panic.hpp vs <stdexcept> + <exception>" "" \
  "$(src panic '#include "ktl/panic.hpp"')" "$(src std_panic '#include <stdexcept>' '#include <exception>')"
pair "ktl/hash.hpp vs <functional>" "" \
  "$(src hash '#include "ktl/hash.hpp"')" "$(src std_hash '#include <functional>')"
