#!/usr/bin/env bash
# scripts/demo --help and scripts/test --help print their usage and what
# they do, and start nothing: run without any PATH, anything they started
# would fail.
set -u
source=$1
status=0
for script in demo test; do
  for flag in --help -h; do
    out=$(env -i PATH=/nonexistent /bin/bash "$source/scripts/$script" "$flag" 2>&1)
    rc=$?
    case $rc:$out in
    "0:usage: scripts/$script "*$'\n'*) ;;
    *)
      echo "scripts/$script $flag: exit $rc, printed:"
      echo "$out"
      status=1
      ;;
    esac
  done
done
exit $status
