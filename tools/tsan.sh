#!/usr/bin/env bash
# Every amp and guitar plug-in test under ThreadSanitizer: the audio thread against the loading,
# message and host threads (capture and bank hand-offs, state and program changes, hosted modules).
# The two test programs run side by side; the script fails when either reports a race or a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRAKTARN_TSAN=ON \
  -DBRAKTARN_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan --target amp_tests guitar_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

mkdir -p build-tsan/logs
build-tsan/tests/amp_plugin/amp_tests --gtest_brief=1 >build-tsan/logs/amp_tests.log 2>&1 &
amp=$!
build-tsan/tests/guitar_plugin/guitar_tests --gtest_brief=1 >build-tsan/logs/guitar_tests.log 2>&1 &
guitar=$!

status=0
for run in "amp_tests:$amp" "guitar_tests:$guitar"; do
  name=${run%%:*}
  if wait "${run##*:}"; then
    tail -n 1 "build-tsan/logs/$name.log"
  else
    echo "FAILED under ThreadSanitizer: $name"
    tail -n 80 "build-tsan/logs/$name.log"
    status=1
  fi
done
exit $status
