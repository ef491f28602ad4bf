#!/usr/bin/env bash
# Builds and installs the extension module, with the native tests and benchmarks, into one
# reusable build folder so that later runs rebuild only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
python3 -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir=build/py \
  -Ccmake.define.KESTRIX_BUILD_TESTS=ON \
  -Ccmake.define.KESTRIX_BUILD_BENCH=ON \
  -Cbuild.tool-args=-j"$jobs" .
