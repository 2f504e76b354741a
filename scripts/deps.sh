#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev libdwarf-dev libelf-dev libfmt-dev
          # benchmark-only peers: boost pdqsort and absl::btree_map
          libboost-dev libabsl-dev)
# CI also builds with clang++ 16.
if [ "${KTL_DEPS_CLANG:-0}" = 1 ]; then packages+=(clang-16); fi
# The API reference (make docs, CI).
if [ "${KTL_DEPS_DOCS:-0}" = 1 ]; then packages+=(doxygen); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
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
