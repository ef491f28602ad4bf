#!/usr/bin/env bash
# Builds and installs the extension module into one reusable build folder so that later runs
# rebuild only what changed. By default the native tests, the benchmarks and the module's private
# test probes (kestrix._testing) come with it; `--module-only` builds the module alone (the demo's
# first build) and `--probes` the module with its probes (what the Python tests need).
set -euo pipefail
cd "$(dirname "$0")/.."
tests=ON probes=ON
case "${1-}" in
  --module-only) tests=OFF probes=OFF ;;
  --probes) tests=OFF ;;
  "") ;;
  *) echo "usage: $0 [--module-only | --probes]" >&2; exit 2 ;;
esac
jobs=$(nproc)
python3 -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir=build/py \
  -Ccmake.define.KESTRIX_BUILD_TESTS=$tests \
  -Ccmake.define.KESTRIX_BUILD_BENCH=$tests \
  -Ccmake.define.KESTRIX_BUILD_PROBES=$probes \
  -Cbuild.tool-args=-j"$jobs" .
