#!/usr/bin/env bash
# The tests that run the audio thread against loading threads, under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRAKTARN_TSAN=ON \
  -DBRAKTARN_BENCHMARKS=OFF >/dev/null
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

# Amp plug-in: capture and cabinet hand-off while the audio thread processes; a host state
# restore against a program change applied on another thread.
cmake --build build-tsan --target amp_tests
build-tsan/tests/amp_plugin/amp_tests \
  --gtest_filter='AmpProcessor.ProcessBlockNeitherAllocatesNorFreesWhileAnotherThreadPublishesAndClears:AmpEngine.OfTwoCapturesPublished*:PresetsAndState.AProgramChangeAppliedOnAnotherThread*'

# Guitar plug-in: sample banks handed from the loader thread to the audio thread (pickup
# changes, restored states, presets, a new library folder, offline waits); a host state restore
# against a style applied on another thread.
cmake --build build-tsan --target guitar_tests
build-tsan/tests/guitar_plugin/guitar_tests \
  --gtest_filter='Requests/BankHandOff.*:GuitarLoader.*:GuitarState.AStyleAppliedOnAnotherThread*'
