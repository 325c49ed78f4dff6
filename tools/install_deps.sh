#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  juce-modules-source cmake ninja-build g++ pkg-config xvfb xauth ccache \
  libeigen3-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev \
  clang clang-format libclang-rt-14-dev fonts-dejavu-core libxtst-dev locales >/dev/null
# The locales the locale tests run under.
$SUDO "$(dirname "$0")/make_locales.sh"
