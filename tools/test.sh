#!/usr/bin/env bash
# Sets up the machine, builds the module with its test probes and runs the layer check, every
# Python test and example, and the native tests under the sanitizers (tools/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# A step the rest stands on: when it fails, nothing else runs and the log still ends with a summary
# line that names it.
needed() {
  local step=$1 status=0
  shift
  "$@" || status=$?
  [ "$status" -eq 0 ] && return 0
  echo "--- summary ---"
  echo "$step: FAILED (exit status $status, output above); nothing else ran"
  exit "$status"
}
needed "set-up" bash tools/setup.sh
needed "build of the module" bash tools/build.sh --probes
needed "layer check" python3 tools/check_layers.py
logs=build/logs
rm -rf "$logs" && mkdir -p "$logs"
# The sanitizer builds go on beside the Python tests, which run on one core and would leave the
# others idle; their output goes to a log shown whole once the Python parts are done, so that
# neither part's output is cut into the other's. Every part runs to its end, so that one run shows
# every failure.
KESTRIX_SANITIZE_SUMMARY="$logs/native-summary" bash tools/sanitize.sh > "$logs/native.log" 2>&1 &
sanitizers=$!
failed=0

set +e
python3 -m pytest -q tests/python 2>&1 | tee "$logs/python.log"
python_status=${PIPESTATUS[0]}
set -e
# pytest's last line counts what ran: "1466 passed, 1 skipped in 95.32s (0:01:35)".
python_counts=$(tail -n 1 "$logs/python.log" | sed 's/^=* *//; s/ *=*$//')
if [ "$python_status" -eq 0 ]; then
  python_line="Python tests: passed, $python_counts"
else
  python_line="Python tests: FAILED (exit status $python_status), $python_counts"
  failed=1
fi

examples=0
broken=()
for script in examples/*.py; do
  examples=$((examples + 1))
  python3 "$script" > /dev/null || broken+=("$script")
done
if [ "${#broken[@]}" -eq 0 ]; then
  examples_line="examples: passed, all $examples ran"
else
  examples_line="examples: FAILED, ${#broken[@]} of $examples: ${broken[*]}"
  failed=1
fi

echo "--- native tests under the sanitizers (tools/sanitize.sh, run beside the above) ---"
wait "$sanitizers" || failed=1
cat "$logs/native.log"

echo "--- summary ---"
echo "$python_line"
echo "$examples_line"
if [ -s "$logs/native-summary" ]; then
  cat "$logs/native-summary"
else
  echo "native tests under the sanitizers: FAILED before their summary (see above)"
  failed=1
fi
exit "$failed"
