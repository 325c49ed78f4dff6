#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs every speed measurement of the performance goals
# pinned to one core, each with repetitions, then prints the medians:
#   standard WaveNet (13802 weights) at blocks 512 and 64, per kernel build too;
#   LSTM 1x16 and 2x24 at block 512, per kernel build;
#   Linear 48000 taps: partitioned vs direct at block 512, worst block / mean at block 128;
#   the whole amp chain in-process (44.1 kHz, block 128).
# Usage: tools/bench/run_speed_goals.sh [core, default 2] [repetitions, default 15]
# The machine's load goes with the figures: run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
core="${1:-2}"
reps="${2:-15}"
build=build-speed
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKTARN_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target runtime_bench amp_bench

out="$build/speed"
mkdir -p "$out"
echo "load before: $(uptime)"
run() { # name, binary, filter, extra arguments...
  local name=$1 binary=$2 filter=$3
  shift 3
  taskset -c "$core" "$binary" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_format=json "$@" >"$out/$name.json"
}
run wavenet "$build/tools/bench/runtime_bench" 'BM_WaveNetStandard'
run lstm "$build/tools/bench/runtime_bench" 'BM_LstmCapture'
run linear "$build/tools/bench/runtime_bench" 'BM_LinearCapture/taps:48000'
run amp "$build/tools/bench/amp/amp_bench" 'BM_AmpChainProcessBlock'
echo "load after:  $(uptime)"

python3 - "$out" <<'PY'
import json, sys, os
out = sys.argv[1]
def medians(name):
    with open(os.path.join(out, name + ".json")) as f:
        data = json.load(f)
    return {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}

print("\nmedians (real-time factor = seconds of audio per second of CPU time)")
wn = medians("wavenet")
for key, b in wn.items():
    print(f"  {key:55s} {b['realtime_factor']:8.1f}x")
ls = medians("lstm")
for key, b in ls.items():
    print(f"  {key:55s} {b['realtime_factor']:8.1f}x")
ln = medians("linear")
part512 = ln["BM_LinearCapture/taps:48000/block:512/impl:2"]["realtime_factor"]
direct512 = ln["BM_LinearCapture/taps:48000/block:512/impl:1"]["realtime_factor"]
print(f"  {'Linear 48000 taps, partitioned over direct, block 512':55s} {part512 / direct512:8.1f}x "
      f"({part512:.1f}x vs {direct512:.2f}x real time)")
b128 = ln["BM_LinearCapture/taps:48000/block:128/impl:2"]
print(f"  {'Linear 48000 taps, worst block / mean, block 128':55s} {b128['phase_worst_over_mean']:8.2f} "
      f"(p99.9 / mean {b128['p999_over_mean']:.2f})")
amp = medians("amp")
for key, b in amp.items():
    print(f"  {'whole chain, 44.1 kHz, block 128':55s} {b['realtime_x']:8.1f}x")
PY
