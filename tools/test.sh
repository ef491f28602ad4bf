#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every native and Python test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
python3 tools/check_layers.py
ctest --test-dir build/py --output-on-failure -j"$(nproc)"
python3 -m pytest -q tests/python
for script in examples/*.py; do python3 "$script" > /dev/null; done
