#!/usr/bin/env bash
# Model runtime tests under AddressSanitizer + UndefinedBehaviorSanitizer (no JUCE needed).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRAKTARN_SANITIZE=ON \
  -DBRAKTARN_PLUGINS=OFF -DBRAKTARN_BENCHMARKS=OFF >/dev/null
cmake --build build-asan --target runtime_tests wavenet_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -L 'model_runtime|wavenet'
