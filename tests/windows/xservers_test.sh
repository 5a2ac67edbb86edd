#!/bin/sh
# xservers.sh stop ends only the servers started for its own folder: a pid file that a run cut
# short left behind may by now name another folder's server (the process number taken again).
set -eu
script=$1
work=$2
rm -rf "$work"
sh "$script" start "$work/a" 1
sh "$script" start "$work/b" 1
other=$(cat "$work/b/pid-1")
# Folder a's server gone, its pid file left naming folder b's server.
sh "$script" stop "$work/a"
echo "$other" >"$work/a/pid-1"
sh "$script" stop "$work/a"
# A server told to end goes within moments.
tries=0
while [ "$(cat "/proc/$other/comm" 2>/dev/null)" = Xvfb ] && [ "$tries" -lt 20 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
status=0
if [ "$(cat "/proc/$other/comm" 2>/dev/null)" != Xvfb ]; then
  echo "stopping one folder's servers ended another folder's server" >&2
  status=1
fi
sh "$script" stop "$work/b"
rm -rf "$work"
exit $status
