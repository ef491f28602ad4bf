#!/usr/bin/env bash
# Builds the native tests under the sanitizers, each set in its own build folder, and runs them:
# AddressSanitizer with UndefinedBehaviorSanitizer over the whole native suite, ThreadSanitizer
# over the suites whose tests start threads. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# sanitize FOLDER SANITIZERS [TEST FOLDERS [EXCLUDED TESTS]]: builds the library and the suites
# of the given tests/native folders (all when empty) with -fsanitize=SANITIZERS and runs them,
# less the tests the regular expression EXCLUDED TESTS matches.
sanitize() {
  local dir=$1 sanitizers=$2 modules=${3-} excluded=${4-}
  # -O1: a fraction of the compile time of the release flags, and quick enough to run. The
  # suites themselves spend their time in the library, so they take the cheaper -Og.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
    -DKESTRIX_TEST_COMPILE_OPTIONS=-Og \
    -DKESTRIX_BUILD_PYTHON=OFF -DKESTRIX_BUILD_TESTS=ON -DKESTRIX_SANITIZE="$sanitizers" \
    "-DKESTRIX_TEST_MODULES=$modules" > /dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" ${excluded:+-E "$excluded"} || failed=1
}

# Both sets run even when the first fails, so that one run shows every finding.
failed=0
export UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
sanitize build/asan address,undefined
# AD tapes, the XVA and LGM workers, the script engine's threaded runs and the cashflow readers.
# ThreadSanitizer keeps the whole call stack of every allocation: the thousand-level payoff tree
# built by recursive copies takes it past 19 GB, so that single-threaded test runs elsewhere.
sanitize build/tsan thread "ad;instruments;scripting;xva" "^PayoffOps\.NestingIsBounded$"
exit "$failed"
