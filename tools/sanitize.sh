#!/usr/bin/env bash
# Builds the native tests under the sanitizers, each set in its own build folder, and runs them:
# AddressSanitizer with UndefinedBehaviorSanitizer over the whole native suite, ThreadSanitizer
# over the suites whose tests start threads. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# -Og: the compile costs about half of -O1 under the sanitizers, and the runs take as long,
# since they spend their time starting up and checking memory rather than computing.
# The --param pair lets the compiler's heap grow further before it collects (peak 2.1 GB instead
# of 1.9 GB for the largest batch): the sanitized batches spent about a tenth of their compile
# collecting garbage. The objects come out byte for byte the same.
flags="-Og -DNDEBUG --param=ggc-min-expand=200 --param=ggc-min-heapsize=524288"

# build FOLDER SANITIZERS [TEST FOLDERS]: builds the library and the suites of the given
# tests/native folders (all when empty) with -fsanitize=SANITIZERS. The library compiles one batch
# per folder, as every build does by default. (The suites keep their batches of 8: their compiles
# go to the test bodies, and a folder in one batch saves them 4 %.)
build() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=$flags" \
    -DKESTRIX_BUILD_PYTHON=OFF -DKESTRIX_BUILD_TESTS=ON -DKESTRIX_SANITIZE="$2" \
    "-DKESTRIX_TEST_MODULES=${3-}" > /dev/null &&
    cmake --build "$1" -j"$jobs"
}

# run FOLDER [EXCLUDED TESTS]: runs the suites built in FOLDER, less the tests the GoogleTest
# filter EXCLUDED TESTS names. One process per suite, not per test: a sanitized process takes
# longer to start than most tests take to run. Each suite's output is kept in FOLDER/logs; a
# failing suite prints it.
run() {
  rm -rf "$1/logs" && mkdir -p "$1/logs" &&
  find "$1" -maxdepth 1 -type f -executable -name 'test_*' | sort |
    xargs -P"$jobs" -I{} sh -c 'log="$(dirname "$1")/logs/$(basename "$1").log"
                                "$1" ${2:+"--gtest_filter=-$2"} > "$log" 2>&1 && exit 0
                                echo "exit status $?" >> "$log"
                                cat "$log"; echo "FAILED: $1"; exit 1' sh {} "${2-}"
}

# summary FOLDER LABEL STATUS: the line that says what ran in FOLDER and whether it passed, from
# the suites' own logs (GoogleTest ends a passing run with "[  PASSED  ] N tests.", and run marks
# a suite that failed, a sanitizer report included, with its exit status).
summary() {
  local suites=0 passed=0 tests=0 skipped=0 log n
  for log in "$1"/logs/*.log; do
    [ -e "$log" ] || continue
    suites=$((suites + 1))
    n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' "$log")
    if [ -n "$n" ] && ! grep -q '^exit status [0-9]*$' "$log"; then
      passed=$((passed + 1))
      tests=$((tests + n))
      n=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\},.*/\1/p' "$log")
      skipped=$((skipped + ${n:-0}))
    fi
  done
  if [ "$3" = built ] && [ "$suites" -gt 0 ] && [ "$passed" -eq "$suites" ]; then
    local note="" plural=s
    [ "$skipped" -eq 0 ] || note=", $skipped skipped"
    [ "$suites" -ne 1 ] || plural=""
    echo "$2: passed, $tests tests in $suites suite$plural$note"
  elif [ "$3" = built ]; then
    echo "$2: FAILED, $passed of $suites suites passed ($tests tests in those)"
  else
    echo "$2: FAILED, the build failed"
  fi
}

export UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# Both sets run even when the first fails, so that one run shows every finding.
# ThreadSanitizer first, over the AD tapes, the XVA and LGM workers, the script engine's threaded
# runs, the cashflow readers and the fixing lock. Its runs go on behind the AddressSanitizer
# build: they are mostly one long suite on one core, which would otherwise leave the other idle.
# ThreadSanitizer only reports what two threads do, so a single-threaded test that is costly under
# it runs under AddressSanitizer alone: it keeps the whole call stack of every allocation, and the
# thousand-level payoff tree built by recursive copies takes it past 19 GB; the script engine's
# LGM end-to-end runs (65,536 paths on the calling thread) take 70 s of its 120.
failed=0
tsan_run=""
tsan_state=failed
tsan_excluded="PayoffOps.NestingIsBounded:LgmEndToEnd.*"
if build build/tsan thread "ad;instruments;scripting;utils;xva"; then
  tsan_state=built
  run build/tsan "$tsan_excluded" &
  tsan_run=$!
else
  failed=1
fi
asan_state=failed
if build build/asan address,undefined; then
  asan_state=built
  run build/asan || failed=1
else
  failed=1
fi
if [ -n "$tsan_run" ] && ! wait "$tsan_run"; then failed=1; fi
# The last lines say what ran, for a reader of the log as for tools/test.sh, which shows them
# again at the end of its own.
{
  summary build/asan "native suites under AddressSanitizer and UndefinedBehaviorSanitizer" \
    "$asan_state"
  summary build/tsan "native suites of ad, instruments, scripting, utils and xva under \
ThreadSanitizer, less ${tsan_excluded//:/ and }" "$tsan_state"
} | tee "${KESTRIX_SANITIZE_SUMMARY:-/dev/null}"
exit "$failed"
