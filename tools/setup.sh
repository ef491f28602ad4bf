#!/usr/bin/env bash
# Installs what building and testing kestrix needs, skipping whatever is already there.
set -euo pipefail
need=()
# libasan8, libubsan1 and libtsan2: the sanitizer runtimes of the native test runs (g++ 12+).
for pkg in g++ cmake ninja-build libeigen3-dev libfmt-dev nlohmann-json3-dev libgtest-dev \
           libasan8 libubsan1 libtsan2; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
# cmake and ninja may come from pip instead of Debian.
if command -v cmake >/dev/null 2>&1; then need=("${need[@]/cmake}"); fi
if command -v ninja >/dev/null 2>&1; then need=("${need[@]/ninja-build}"); fi
pkgs=$(printf '%s ' "${need[@]}" | xargs echo -n || true)
if [ -n "$pkgs" ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $pkgs >/dev/null
fi
python3 -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.10" "nanobind>=2.2" cmake ninja pytest hypothesis pandas
