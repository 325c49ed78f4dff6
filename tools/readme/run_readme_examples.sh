#!/usr/bin/env bash
# Runs every example command of the README, in order, as a user would after tools/run_demo.sh,
# and checks that each does what its text says.
#
# In the README a shell block is marked by the HTML comment on the line before its fence:
#   <!-- top-level command -->       one of the two commands for a fresh machine (not run here)
#   <!-- example [from-help]         run here; one check per line up to "-->":
#   makes PATH                         PATH exists afterwards (removed before the block runs)
#   prints TEXT                        the output (stdout and stderr) holds TEXT
#   never prints TEXT                  it does not
#   contains PATH | TEXT               the file PATH holds TEXT
#   exit N                             the exit status is N (default 0)
#   -->
# "from-help": each command line of the block that starts ~/.local/bin/braktarn_render must be
# one of the examples printed by braktarn_render --help. A shell block without a mark fails.
# PATHs are relative to the project folder or start with ~/.
#
# The examples run in a temporary project folder (the build is linked in as build/, the demo
# material made by tools/demo/make_demo_material.sh into out/) with a temporary HOME, so the
# install example installs there. Each block runs in a shell of its own.
# Usage: run_readme_examples.sh <project folder> <build folder> <configured prefix> <per-user prefix>
set -euo pipefail
source_dir=$1
build=$(cd "$2" && pwd)
configured_prefix=$3
user_prefix=$4

if [ -z "$user_prefix" ] || [ "$configured_prefix" != "$user_prefix" ]; then
  # The README's install command would then write to a real prefix.
  echo "skipped: the build's install prefix is $configured_prefix, not the per-user default"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project="$work/project"
export HOME="$work/home"
mkdir -p "$project" "$HOME"
ln -s "$build" "$project/build"
unset DISPLAY DESTDIR BRAKTARN_LIBRARY BRAKTARN_PRESET BRAKTARN_PEDAL BRAKTARN_MODEL BRAKTARN_CAB \
  BRAKTARN_SAVE_PRESET BRAKTARN_USER_PRESET

"$source_dir/tools/demo/make_demo_material.sh" "$build" "$project/out" > /dev/null

# Split the README into numbered blocks: N.kind ("example", "example from-help" or "top-level"),
# N.checks and N.sh. Marks without a block and blocks without a mark are reported.
blocks="$work/blocks"
mkdir -p "$blocks"
awk -v dir="$blocks" '
  function problem(text) { print "README line " NR ": " text > "/dev/stderr"; bad = 1 }
  skipping { if ($0 ~ /^```[ \t]*$/) skipping = 0; next }
  inblock {
    if ($0 ~ /^```[ \t]*$/) { inblock = 0; close(dir "/" n ".sh"); next }
    print > (dir "/" n ".sh"); next
  }
  incomment {
    if ($0 ~ /-->[ \t]*$/) { incomment = 0; next }
    print > (dir "/" n ".checks"); next
  }
  /^<!-- top-level command -->[ \t]*$/ { if (pending != "") problem("a mark without a block"); pending = "top-level"; next }
  /^<!-- example/ {
    if (pending != "") problem("a mark without a block")
    pending = $0; sub(/^<!-- /, "", pending); sub(/[ \t]*(-->)?[ \t]*$/, "", pending)
    n++; printf "" > (dir "/" n ".checks")
    if ($0 !~ /-->[ \t]*$/) incomment = 1
    next
  }
  /^```(sh|bash|shell|console)[ \t]*$/ {
    if (pending == "") { problem("a shell block without a mark"); next }
    if (pending == "top-level") { skipping = 1; pending = ""; next }
    printf "%s\n", pending > (dir "/" n ".kind"); close(dir "/" n ".kind")
    printf "" > (dir "/" n ".sh"); inblock = 1; pending = ""; next
  }
  /^```/ { fence = !fence; next }
  /[^ \t]/ { if (pending != "" && !fence) { problem("a mark not followed by a block"); pending = "" } }
  END { exit bad }
' "$source_dir/README.md"

"$build/tools/render/braktarn_render" --help | sed 's/^ *//' > "$work/help.txt"

fail() { echo "FAIL example $n ($(head -n 1 "$blocks/$n.sh")): $*"; failed=1; }

# A check's PATH inside the temporary project or home; nothing else is touched.
resolve() {
  case $1 in
    "~/"*) printf '%s\n' "$HOME/${1#"~/"}" ;;
    /* | build/* | *..*) echo "FAIL: example paths stay in the project or home: $1" >&2; exit 1 ;;
    *) printf '%s\n' "$project/$1" ;;
  esac
}

failed=0
count=$(ls "$blocks" | grep -c '\.sh$' || true)
[ "$count" -gt 0 ] || { echo "FAIL: no examples found in the README"; exit 1; }
for ((n = 1; n <= count; n++)); do
  expected_exit=0
  while IFS= read -r check; do
    case $check in
      "makes "*) rm -rf -- "$(resolve "${check#makes }")" ;;
      "exit "*) expected_exit=${check#exit } ;;
    esac
  done < "$blocks/$n.checks"

  set +e
  (cd "$project" && bash -e "$blocks/$n.sh") > "$work/output.txt" 2>&1
  status=$?
  set -e
  [ "$status" = "$expected_exit" ] || fail "exit status $status, expected $expected_exit"

  while IFS= read -r check; do
    case $check in
      "makes "*) [ -e "$(resolve "${check#makes }")" ] || fail "did not make ${check#makes }" ;;
      "never prints "*) ! grep -qF -- "${check#never prints }" "$work/output.txt" || fail "printed \"${check#never prints }\"" ;;
      "prints "*) grep -qF -- "${check#prints }" "$work/output.txt" || fail "did not print \"${check#prints }\"" ;;
      "contains "*)
        spec=${check#contains }
        file=$(resolve "${spec%% | *}")
        grep -qF -- "${spec#* | }" "$file" 2>/dev/null || fail "${spec%% | *} does not hold \"${spec#* | }\"" ;;
      "exit "*) ;;
      *) fail "unknown check: $check" ;;
    esac
  done < "$blocks/$n.checks"

  if grep -q "from-help" "$blocks/$n.kind"; then
    lines=0
    while IFS= read -r line; do
      case $line in
        "~/.local/bin/braktarn_render "*)
          lines=$((lines + 1))
          grep -qxF -- "braktarn_render ${line#"~/.local/bin/braktarn_render "}" "$work/help.txt" \
            || fail "not among the examples of braktarn_render --help: $line" ;;
      esac
    done < "$blocks/$n.sh"
    [ "$lines" -gt 0 ] || fail "marked from-help but runs no braktarn_render"
  fi

  if [ "$failed" = 0 ]; then
    echo "ok example $n: $(head -n 1 "$blocks/$n.sh")"
  else
    echo "--- its output:"; cat "$work/output.txt"; exit 1
  fi
done
echo "$count README examples ran as described"
