#!/usr/bin/env bash
# Sets up the machine, builds kestrix and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
python3 examples/demo.py
