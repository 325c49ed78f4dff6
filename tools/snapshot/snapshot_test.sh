#!/bin/sh
# Draws the amp editor without a display at two widths and the guitar editor while notes are
# held, checks the pictures' sizes (read from the PNG header), and that bad arguments are refused.
# Usage: snapshot_test.sh <braktarn_snapshot>
set -eu
snapshot=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY BRAKTARN_PRESET BRAKTARN_PEDAL BRAKTARN_MODEL BRAKTARN_CAB BRAKTARN_SAVE_PRESET BRAKTARN_USER_PRESET
export BRAKTARN_LIBRARY="$work/empty" HOME="$work/home"

png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }'; }

"$snapshot" --plugin amp --out "$work/out/default.png" --ms 50 > /dev/null
"$snapshot" --plugin amp --width 800 --out "$work/out/small.png" --param delayOn=1 --ms 50 > /dev/null

"$snapshot" --plugin guitar --out "$work/out/guitar.png" --param mode=1 --notes 40,45,50 --ms 50 > /dev/null

test "$(png_size "$work/out/guitar.png")" = "1056x660" || { echo "guitar: $(png_size "$work/out/guitar.png")"; exit 1; }
test "$(png_size "$work/out/default.png")" = "1056x660" || { echo "default size: $(png_size "$work/out/default.png")"; exit 1; }
test "$(png_size "$work/out/small.png")" = "800x500" || { echo "800 wide: $(png_size "$work/out/small.png")"; exit 1; }

if "$snapshot" --plugin amp --out "$work/x.png" --param noSuchParameter=1 > /dev/null 2>&1; then
    echo "an unknown parameter was accepted"; exit 1
fi
if "$snapshot" --plugin guitar --out "$work/x.png" --notes 40,200 > /dev/null 2>&1; then
    echo "a note number above 127 was accepted"; exit 1
fi
if "$snapshot" --plugin amp --out "$work/x.png" --notes 40 > /dev/null 2>&1; then
    echo "notes were accepted by a plug-in that plays no MIDI"; exit 1
fi
echo "snapshots written"
