#!/usr/bin/env bash
# scripts/include-graph: the libraries' includes run down only (no circle,
# no folder included that may not be), and the script sees a circle and an
# include up when a tree has them.
set -u
source=$1
status=0
out=$(python3 "$source/scripts/include-graph" --summary "$source" 2>&1) ||
  { echo "the tree's includes: $out"; status=1; }

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/parent" "$tree/base"
printf '#include "steps.h"\n' >"$tree/parent/run.cpp"
printf '#include "run.h"\n' >"$tree/parent/steps.h"
printf '\n' >"$tree/parent/run.h"
printf '#include "parent/run.h"\n' >"$tree/base/text.h"
out=$(python3 "$source/scripts/include-graph" --summary "$tree" 2>&1)
rc=$?
case $rc:$out in
"1:"*"1 close a circle, 1 into a folder not allowed, 1 circles"*) ;;
*)
  echo "a tree with a circle and an include up: exit $rc, printed:"
  echo "$out"
  status=1
  ;;
esac
exit $status
