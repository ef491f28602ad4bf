#!/usr/bin/env bash
# Builds and installs the extension module into one reusable build folder so that later runs
# rebuild only what changed. By default the native tests, the benchmarks and the module's private
# test probes (kestrix._testing) come with it; `--module-only` builds the module alone (the demo's
# first build) and `--probes` the module with its probes (what the Python tests need), leaving the
# native tests and benchmarks as the folder had them (none in a new folder).
set -euo pipefail
cd "$(dirname "$0")/.."
d=-Ccmake.define.KESTRIX_BUILD
case "${1-}" in
  "") options=("${d}_TESTS=ON" "${d}_BENCH=ON" "${d}_PROBES=ON") ;;
  --module-only) options=("${d}_TESTS=OFF" "${d}_BENCH=OFF" "${d}_PROBES=OFF") ;;
  --probes) options=("${d}_PROBES=ON") ;;
  *) echo "usage: $0 [--module-only | --probes]" >&2; exit 2 ;;
esac
jobs=$(nproc)
python3 -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir=build/py "${options[@]}" -Cbuild.tool-args=-j"$jobs" .
