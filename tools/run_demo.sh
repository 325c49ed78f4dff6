#!/usr/bin/env bash
# Installs the build's packages, builds both plug-ins, and renders demo audio through them:
#   out/braktarn_demo.wav         a synthesised guitar part through BrakTarn.vst3 (demo capture,
#                                 demo cabinet, delay and reverb on)
#   out/braktarn_guitar_demo.wav  a MIDI phrase played by BrakTarn Guitar.vst3 from a synthesised
#                                 set of recordings
#   out/braktarn_editor.png       what BrakTarn's editor shows with the demo capture and cabinet
#   out/braktarn_guitar_editor.png  what BrakTarn Guitar's editor shows while a chord sounds
# and ends by naming the two built bundles and the command that installs them.
# All demo material is generated here; nothing is downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/install_deps.sh

export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target BrakTarn_VST3 "BrakTarnGuitar_VST3" braktarn_render make_demo_library make_demo_guitar \
  braktarn_snapshot

render=build/tools/render/braktarn_render
amp=build/amp_plugin/BrakTarn_artefacts/Release/VST3/BrakTarn.vst3
guitar="build/guitar_plugin/BrakTarnGuitar_artefacts/Release/VST3/BrakTarn Guitar.vst3"
out=$root/out
lib=$out/demo_library
mkdir -p "$out"
unset BRAKTARN_PRESET BRAKTARN_PEDAL BRAKTARN_MODEL BRAKTARN_CAB BRAKTARN_SAVE_PRESET BRAKTARN_USER_PRESET

tools/demo/make_demo_material.sh build "$out"

echo "== BrakTarn"
BRAKTARN_LIBRARY="$lib" \
BRAKTARN_MODEL="$lib/amps/BrakTarn Demo/BrakTarn Demo Crunch.nam" \
BRAKTARN_CAB="$lib/cabs/BrakTarn Demo/BrakTarn Demo 1x12.wav" \
  "$render" --plugin "$amp" --in "$out/demo_input.wav" --out "$out/braktarn_demo.wav" \
    --rate 44100 --block 256 --param delayOn=1 --param reverbOn=1

echo "== BrakTarn editor"
BRAKTARN_LIBRARY="$lib" \
BRAKTARN_MODEL="$lib/amps/BrakTarn Demo/BrakTarn Demo Crunch.nam" \
BRAKTARN_CAB="$lib/cabs/BrakTarn Demo/BrakTarn Demo 1x12.wav" \
  build/tools/snapshot/braktarn_snapshot --plugin amp --width 1056 --out "$out/braktarn_editor.png" \
    --param delayOn=1 --param reverbOn=1

echo "== BrakTarn Guitar"
BRAKTARN_LIBRARY="$lib" \
  "$render" --plugin "$guitar" --midi "$out/demo_phrase.mid" --out "$out/braktarn_guitar_demo.wav" \
    --rate 48000 --block 256 --tail 1

echo "== BrakTarn Guitar editor"
# An open G chord in chords mode, strummed; drawn while it rings (markers and sparks show).
BRAKTARN_LIBRARY="$lib" \
  build/tools/snapshot/braktarn_snapshot --plugin guitar --width 1056 --out "$out/braktarn_guitar_editor.png" \
    --param mode=1 --notes 43,47,50,55,59,67 --ms 700

echo "Rendered: $out/braktarn_demo.wav and $out/braktarn_guitar_demo.wav; the editors:" \
  "$out/braktarn_editor.png and $out/braktarn_guitar_editor.png"
echo
echo "The plug-ins are built:"
echo "  $root/$amp"
echo "  $root/$guitar"
echo "Install them for your user (into ~/.vst3, the renderer into ~/.local/bin) with:"
echo "  cmake --install build"
