#!/usr/bin/env bash
# Installs the build into temporary folders and checks where the bundles and the renderer land:
# the default (per-user) prefix gives $HOME/.vst3 and $HOME/.local/bin for the HOME of the
# install, any other prefix P gives P/lib/vst3 and P/bin, and DESTDIR goes in front of both.
# Nothing is written outside a temporary folder: the per-user cases run only when the build's
# prefix is the per-user default, and then with a temporary HOME.
# Usage: install_layout_test.sh <build folder> <BrakTarn.vst3> <BrakTarn Guitar.vst3> <braktarn_render>
#          <configured prefix> <per-user prefix or "">
set -euo pipefail
build=$1
configured_prefix=$5
user_prefix=$6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DESTDIR

amp_so="BrakTarn.vst3/Contents/x86_64-linux/BrakTarn.so"
guitar_so="BrakTarn Guitar.vst3/Contents/x86_64-linux/BrakTarn Guitar.so"
built_amp="$2/Contents/x86_64-linux/BrakTarn.so"
built_guitar="$3/Contents/x86_64-linux/BrakTarn Guitar.so"
built_render=$4

fail() { echo "FAIL: $*"; exit 1; }

# expect_installed <case> <vst3 folder> <bin folder>: both modules are the built ones, and the
# renderer is there and runs.
expect_installed() {
  cmp -s "$built_amp" "$2/$amp_so" || fail "$1: no BrakTarn.vst3 in $2"
  cmp -s "$built_guitar" "$2/$guitar_so" || fail "$1: no BrakTarn Guitar.vst3 in $2"
  cmp -s "$built_render" "$3/braktarn_render" && [ -x "$3/braktarn_render" ] || fail "$1: no braktarn_render in $3"
  "$3/braktarn_render" --help > /dev/null || fail "$1: the installed renderer does not run"
  echo "ok: $1"
}

# Any other prefix: P/lib/vst3 and P/bin; the HOME of the install is left alone.
HOME="$work/home_p" cmake --install "$build" --prefix "$work/p" > /dev/null
expect_installed "--prefix P" "$work/p/lib/vst3" "$work/p/bin"
[ ! -e "$work/home_p" ] || fail "--prefix P wrote into HOME"

# A relative prefix is taken from the folder the install runs in.
(cd "$work" && HOME="$work/home_r" cmake --install "$build" --prefix rel > /dev/null)
expect_installed "--prefix relative" "$work/rel/lib/vst3" "$work/rel/bin"

# A package staged with DESTDIR.
DESTDIR="$work/stage" HOME="$work/home_d" cmake --install "$build" --prefix /usr > /dev/null
expect_installed "DESTDIR with --prefix /usr" "$work/stage/usr/lib/vst3" "$work/stage/usr/bin"
[ ! -e "$work/home_d" ] || fail "DESTDIR with --prefix wrote into HOME"

if [ -z "$user_prefix" ] || [ "$configured_prefix" != "$user_prefix" ]; then
  echo "the build's prefix is $configured_prefix, not the per-user default: its own install is not tried"
  exit 0
fi

# The default: the installing user's ~/.vst3 and ~/.local/bin, nothing else in HOME.
HOME="$work/home" cmake --install "$build" > /dev/null
expect_installed "default prefix" "$work/home/.vst3" "$work/home/.local/bin"
[ "$(ls -A "$work/home" | tr '\n' ' ')" = ".local .vst3 " ] || fail "default prefix: HOME holds $(ls -A "$work/home")"

# The default staged with DESTDIR: the home folder below the staging folder.
DESTDIR="$work/stage_home" HOME=/home/guitarist cmake --install "$build" > /dev/null
expect_installed "DESTDIR with the default prefix" "$work/stage_home/home/guitarist/.vst3" \
  "$work/stage_home/home/guitarist/.local/bin"
