#!/usr/bin/env bash
# scripts/wine-prefix finds a prefix's persistent server while the server
# works in another folder than its own (as it does while it saves the
# registry into the prefix), and leaves it and the prefix's programs alone.
# The server is a stand-in: a process named wineserver64 with a persistent
# server's last option (-p), holding the lock file of the prefix's server
# folder open, with the prefix as its working directory. No Wine runs: the
# prefix is marked as booted and a server is found, so nothing is started.
set -u
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-wine-prefix-test.XXXXXX")
server=
started_wine=0
cleanup() {
  [ -n "$server" ] && { kill -KILL "$server"; wait "$server"; } 2>/dev/null
  # A script that took the stand-in for missing has started a server of
  # its own for the prefix: it goes too.
  [ $started_wine = 1 ] && WINEPREFIX=$prefix "$source/scripts/wine-prefix" stop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
mkdir -p "$prefix" "$work/bin"
touch "$prefix/.tavrin-ready"
name=server-$(stat -c '%D' "$prefix")-$(printf '%x' "$(stat -c '%i' "$prefix")")
mkdir -p "$work/tmp/$name"
: >"$work/tmp/$name/lock"
cp "$(command -v bash)" "$work/bin/wineserver64"
(
  cd "$prefix" || exit 1
  export WINEPREFIX=$prefix
  exec "$work/bin/wineserver64" -c 'exec 7>"$0"; while :; do sleep 1; done' "$work/tmp/$name/lock" -p
) </dev/null >/dev/null 2>&1 &
server=$!
# Until the stand-in holds its lock file.
for _ in $(seq 50); do
  [ -n "$(find "/proc/$server/fd" -maxdepth 1 -lname "*/$name/lock" 2>/dev/null)" ] && break
  sleep 0.1
done

status=0
out=$(WINEPREFIX=$prefix timeout 60 "$source/scripts/wine-prefix" server 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ "$out" != "$server" ]; then
  started_wine=1
  echo "scripts/wine-prefix server: exit $rc, printed '$out', not the server's pid $server"
  status=1
fi
if ! kill -0 "$server" 2>/dev/null; then
  echo "the prefix's server (pid $server) was ended"
  status=1
fi
exit $status
