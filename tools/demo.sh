#!/usr/bin/env bash
# Sets up the machine, builds the kestrix module (nothing else) and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh --module-only
python3 examples/demo.py
