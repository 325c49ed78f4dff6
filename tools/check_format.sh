#!/usr/bin/env bash
# Fails when a C++ source of the project is not laid out as .clang-format describes it.
# clang-format prints each offending place; fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
    echo "check_format: clang-format is not installed (Debian package clang-format)" >&2
    exit 1
fi

if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; then
    echo "check_format: the places above are not formatted as .clang-format describes" >&2
    exit 1
fi
echo "check_format: every source is formatted"
