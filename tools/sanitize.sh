#!/usr/bin/env bash
# Builds the native tests under the sanitizers, each set in its own build folder, and runs them:
# AddressSanitizer with UndefinedBehaviorSanitizer over the whole native suite, ThreadSanitizer
# over the suites whose tests start threads. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# sanitize FOLDER SANITIZERS [TEST FOLDERS [EXCLUDED TESTS]]: builds the library and the suites
# of the given tests/native folders (all when empty) with -fsanitize=SANITIZERS and runs them,
# less the tests the GoogleTest filter EXCLUDED TESTS names.
sanitize() {
  local dir=$1 sanitizers=$2 modules=${3-} excluded=${4-}
  # -Og: the compile costs about half of -O1 under the sanitizers, and the runs take as long,
  # since they spend their time starting up and checking memory rather than computing.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-Og -DNDEBUG" \
    -DKESTRIX_BUILD_PYTHON=OFF -DKESTRIX_BUILD_TESTS=ON -DKESTRIX_SANITIZE="$sanitizers" \
    "-DKESTRIX_TEST_MODULES=$modules" > /dev/null
  cmake --build "$dir" -j"$jobs"
  # One process per suite, not per test: a sanitized process takes longer to start than most
  # tests take to run. A failing suite prints its output.
  find "$dir" -maxdepth 1 -type f -executable -name 'test_*' | sort |
    xargs -P"$jobs" -I{} sh -c 'out=$("$1" ${2:+"--gtest_filter=-$2"} 2>&1) ||
                                  { printf "%s\n" "$out"; echo "FAILED: $1"; exit 1; }' sh {} "$excluded" ||
    failed=1
}

# Both sets run even when the first fails, so that one run shows every finding.
failed=0
export UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
sanitize build/asan address,undefined
# AD tapes, the XVA and LGM workers, the script engine's threaded runs, the cashflow readers and
# the fixing lock.
# ThreadSanitizer keeps the whole call stack of every allocation: the thousand-level payoff tree
# built by recursive copies takes it past 19 GB, so that single-threaded test runs elsewhere.
sanitize build/tsan thread "ad;instruments;scripting;utils;xva" PayoffOps.NestingIsBounded
exit "$failed"
