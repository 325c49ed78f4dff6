#!/usr/bin/env bash
# Bounded libFuzzer runs of the model-file and WAV impulse-response readers and of the plug-ins'
# host-state and preset reader and cabinet reader (JUCE's formats as the amp plug-in uses them).
#   tools/fuzz.sh [seconds per target, default 45]
# Builds build-fuzz with clang (ASan + UBSan + libFuzzer), writes small valid seed files, runs each
# target for the given time and exits non-zero when a target finds a crash, hang, leak or
# over-allocation (the input is kept in build-fuzz/runs/ as <target>-crash-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-45}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRAKTARN_FUZZ=ON \
  -DBRAKTARN_PLUGINS=ON -DBRAKTARN_TESTS=OFF -DBRAKTARN_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target model_file_fuzzer wav_reader_fuzzer state_reader_fuzzer cabinet_file_fuzzer fuzz_seeds

runs=build-fuzz/runs
rm -rf "$runs"
mkdir -p "$runs"
build-fuzz/tests/fuzz/fuzz_seeds "$runs/wav-seeds" "$runs/model-seeds" "$runs/state-seeds"

status=0
run_target() {
  local target=$1 seeds=$2
  mkdir -p "$runs/$target-corpus"
  echo "fuzzing $target for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
      "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -max_len=131072 -print_final_stats=1 -artifact_prefix="$runs/$target-" \
      "$runs/$target-corpus" "$seeds" >"$runs/$target.log" 2>&1; then
    echo "FAILED: $target (log: $runs/$target.log)"
    tail -n 60 "$runs/$target.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$runs/$target.log" | sed "s/^/  $target /" || true
  fi
}
run_target wav_reader_fuzzer "$runs/wav-seeds"
run_target model_file_fuzzer "$runs/model-seeds"
run_target state_reader_fuzzer "$runs/state-seeds"
run_target cabinet_file_fuzzer "$runs/wav-seeds"
exit $status
