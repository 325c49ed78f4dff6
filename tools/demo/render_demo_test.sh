#!/bin/sh
# Renders the demo input through BrakTarn.vst3 with the demo library's capture and cabinet
# response chosen by the start-up variables, as the README does, and checks that they were used.
# Usage: render_demo_test.sh <make_demo_library> <braktarn_render> <BrakTarn.vst3>
set -eu
make_demo_library=$1
render=$2
plugin=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset BRAKTARN_PRESET BRAKTARN_PEDAL BRAKTARN_MODEL BRAKTARN_CAB BRAKTARN_SAVE_PRESET BRAKTARN_USER_PRESET

"$make_demo_library" "$work/lib" > /dev/null
"$render" --make-demo-input "$work/in.wav" > /dev/null

BRAKTARN_LIBRARY="$work/empty" "$render" --plugin "$plugin" --in "$work/in.wav" --out "$work/plain.wav" > /dev/null

BRAKTARN_LIBRARY="$work/lib" \
BRAKTARN_MODEL="$work/lib/amps/BrakTarn Demo/BrakTarn Demo Crunch.nam" \
BRAKTARN_CAB="$work/lib/cabs/BrakTarn Demo/BrakTarn Demo 1x12.wav" \
  "$render" --plugin "$plugin" --in "$work/in.wav" --out "$work/demo.wav" 2> "$work/errors.txt"

if [ -s "$work/errors.txt" ]; then
    echo "unexpected messages:"; cat "$work/errors.txt"; exit 1
fi
test -s "$work/demo.wav" || { echo "no output written"; exit 1; }
if cmp -s "$work/plain.wav" "$work/demo.wav"; then
    echo "the capture and cabinet did not change the sound"; exit 1
fi
echo "demo rendered: $(wc -c < "$work/demo.wav") bytes"
