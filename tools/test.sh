#!/usr/bin/env bash
# Sets up the machine, builds the module with its test probes and runs the layer check, every
# Python test and example, then the native tests under the sanitizers (tools/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh --probes
python3 tools/check_layers.py
python3 -m pytest -q tests/python
for script in examples/*.py; do python3 "$script" > /dev/null; done
bash tools/sanitize.sh
