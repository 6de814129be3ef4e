#!/usr/bin/env bash
# Every Wine process of a prefix the scripts run has Linux's address
# randomization off (scripts/wine-layout), which keeps Wine's fixed start-up
# mapping clear of the loader's heap: the server and Wine's services that
# scripts/wine-prefix starts, a program scripts/wine-run starts, and the
# child that program starts with CreateProcess. The prefix is a fresh one of
# the test's own, so that what runs in it was started by the scripts as they
# are. Where the kernel refuses the personality, the test is skipped (77).
set -u
source=$1
if ! setarch -R true 2>/dev/null; then
  echo "setarch -R is refused here: the scripts run Wine with randomization on"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-wine-layout-test.XXXXXX")
export WINEPREFIX=$work/prefix
runner=
cleanup() {
  exec 3>&-
  [ -n "$runner" ] && wait "$runner" 2>/dev/null
  "$source/scripts/wine-prefix" stop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# The prefix's Wine processes, as scripts/wine-prefix finds them: each
# "pid name" (the name from its command line).
prefix_processes() {
  local f p
  for f in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null || true); do
    p=${f#/proc/}; p=${p%/environ}
    case $(basename "$(readlink "/proc/$p/exe" 2>/dev/null)") in
      wine|wine64|wine-preloader|wine64-preloader|wineserver|wineserver32|wineserver64)
        echo "$p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" ;;
    esac
  done
}

if ! "$source/scripts/wine-prefix" >"$work/prefix.log" 2>&1; then
  echo "scripts/wine-prefix did not start the prefix:"
  cat "$work/prefix.log"
  exit 1
fi
# A program that starts a child, both waiting for a line of input.
mkfifo "$work/input"
"$source/scripts/wine-run" cmd /c "cmd /c set /p line=" <"$work/input" >"$work/run.log" 2>&1 &
runner=$!
exec 3>"$work/input"
for _ in $(seq 300); do
  [ "$(prefix_processes | grep -ci 'cmd')" -ge 2 ] && break
  sleep 0.1
done

status=0
seen=$(prefix_processes)
for want in wineserver services.exe 'cmd.exe /c cmd /c' '^[0-9]* cmd /c set'; do
  if ! grep -qi -- "$want" <<<"$seen"; then
    echo "no process matching '$want' among the prefix's:"
    echo "$seen"
    status=1
  fi
done
while read -r pid name; do
  personality=$(cat "/proc/$pid/personality" 2>/dev/null) || continue
  if [ $((0x$personality & 0x0040000)) = 0 ]; then
    echo "process $pid ($name) runs with address randomization (personality $personality)"
    status=1
  fi
done <<<"$seen"

echo >&3
exec 3>&-
wait "$runner"
rc=$?
runner=
if [ $rc -ne 0 ]; then
  echo "the program ended with $rc:"
  cat "$work/run.log"
  status=1
fi
exit $status
