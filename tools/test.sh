#!/usr/bin/env bash
# Sets up the machine, builds the module with its test probes and runs the layer check, every
# Python test and example, and the native tests under the sanitizers (tools/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh --probes
python3 tools/check_layers.py
# The sanitizer builds go on beside the Python tests, which run on one core and would leave the
# others idle; every part runs to its end, so that one run shows every failure.
bash tools/sanitize.sh &
sanitizers=$!
failed=0
python3 -m pytest -q tests/python || failed=1
for script in examples/*.py; do python3 "$script" > /dev/null || failed=1; done
wait "$sanitizers" || failed=1
exit "$failed"
