#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and CI
# need, only those that are missing, then checks that every program they
# run is on the PATH.
#   KTL_DEPS_CLANG=1   also what the clang++ 16 builds need (CI sets it)
#   KTL_DEPS_DOCS=1    also doxygen, for make docs (CI sets it)
#   KTL_DEPS_BENCH=1   also what only make bench measures (glibc's debug file)
set -euo pipefail
# Libraries and headers, found by the compiler rather than on the PATH.
packages=(libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev libdwarf-dev libelf-dev libfmt-dev
          # benchmark-only peers: boost pdqsort and absl::btree_map
          libboost-dev libabsl-dev)
# Every program the build, the tests, the benchmarks and .ci/run execute,
# with the package that provides it (coreutils, sed, grep and the shells
# are essential packages, always there).
programs=(cmake:cmake ninja:ninja-build make:make g++:g++ c++:g++ pkg-config:pkg-config
          objcopy:binutils readelf:binutils nm:binutils c++filt:binutils strip:binutils
          size:binutils addr2line:binutils dwp:binutils
          dwz:dwz awk:mawk find:findutils diff:diffutils python3:python3)
# CI also builds with clang++ 16 (its sanitizer and libFuzzer runtimes too).
if [ "${KTL_DEPS_CLANG:-0}" = 1 ]; then
  programs+=(clang++-16:clang-16 clang++-14:clang-14)  # 14: the too-old-compiler check
  programs+=(llvm-symbolizer-16:llvm-16)  # the DWARF 5 line-table oracle
  packages+=(libclang-rt-16-dev)
fi
# The backtrace benchmark resolves a stack that reaches libc, with libc's
# debug information installed as a user may have it.
if [ "${KTL_DEPS_BENCH:-0}" = 1 ]; then packages+=(libc6-dbg); fi
# The API reference (make docs, CI).
if [ "${KTL_DEPS_DOCS:-0}" = 1 ]; then programs+=(doxygen:doxygen); fi
for entry in "${programs[@]}"; do packages+=("${entry#*:}"); done

missing=()
for p in "${packages[@]}"; do
  case " ${missing[*]} " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "deps: installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  elif command -v sudo >/dev/null; then
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "deps: missing packages and no root: ${missing[*]}" >&2
    exit 1
  fi
fi

status=0
for entry in "${programs[@]}"; do
  command -v "${entry%%:*}" >/dev/null ||
    { echo "deps: ${entry%%:*} is missing (package ${entry#*:})" >&2; status=1; }
done
exit $status
