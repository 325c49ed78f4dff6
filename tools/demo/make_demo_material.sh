#!/usr/bin/env bash
# Writes the demo material into a folder, all synthesised by the project's own tools:
#   <out>/demo_library     a sound library: one amp capture, one cabinet, a bridge pickup
#   <out>/demo_input.wav   about 6 s of plucked-guitar notes, mono, 44.1 kHz
#   <out>/demo_phrase.mid  a short guitar phrase
# Usage: make_demo_material.sh <build folder> <out folder>
set -euo pipefail
build=$1
out=$2

mkdir -p "$out"
"$build/tools/demo/make_demo_library" "$out/demo_library"
"$build/tools/demo/make_demo_guitar" "$out/demo_library"
"$build/tools/render/braktarn_render" --make-demo-input "$out/demo_input.wav" --rate 44100 \
  --make-demo-midi "$out/demo_phrase.mid"
