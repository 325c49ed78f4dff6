#!/usr/bin/env bash
# The two VST3 conformance tools on both built bundles: Steinberg's validator (-e, extensive)
# and pluginval at strictness 10 (it opens the editors, so under a virtual display).
# Expects a Release build in build/ (tools/test.sh makes it) and the tools in ../shared/tools.
set -euo pipefail
cd "$(dirname "$0")/.."

tools_dir="$(cd .. && pwd)/shared/tools"
for tool in validator pluginval; do
  if [ ! -x "$tools_dir/$tool" ]; then
    echo "conformance: $tools_dir/$tool is missing or not executable;" \
         "the prebuilt validators belong in ../shared/tools beside the project root" >&2
    exit 1
  fi
done

bundles=(
  "build/amp_plugin/BrakTarn_artefacts/Release/VST3/BrakTarn.vst3"
  "build/guitar_plugin/BrakTarnGuitar_artefacts/Release/VST3/BrakTarn Guitar.vst3"
)

log="$(mktemp)"
trap 'rm -f "$log"' EXIT

for bundle in "${bundles[@]}"; do
  if [ ! -d "$bundle" ]; then
    echo "conformance: $bundle was not built (run tools/test.sh first)" >&2
    exit 1
  fi

  echo "== validator -e: $bundle"
  if ! "$tools_dir/validator" -e "$bundle" >"$log" 2>&1 || ! grep -q " 0 tests failed" "$log"; then
    cat "$log"
    echo "conformance: the VST3 validator failed on $bundle" >&2
    exit 1
  fi
  grep "^Result:" "$log" || tail -n 1 "$log"

  echo "== pluginval --strictness-level 10: $bundle"
  if ! xvfb-run -a "$tools_dir/pluginval" --strictness-level 10 --validate "$bundle" >"$log" 2>&1; then
    cat "$log"
    echo "conformance: pluginval failed on $bundle" >&2
    exit 1
  fi
  grep -E "^Random seed|^SUCCESS" "$log"
done
