#!/bin/sh
# The virtual X servers the screenshot programs draw on, kept for a whole ctest run instead of one
# server started (and its cookie made) for each picture.
#   xservers.sh start DIR N          starts N servers, each on a free display, behind one cookie
#   xservers.sh run DIR K PROGRAM..  runs PROGRAM on server K (1..N)
#   xservers.sh stop DIR             ends the servers that start left in DIR
# A server serves one program at a time (CTest's RESOURCE_LOCK per server): X has one input focus
# per server, and windows of two programs would overlap on its screen. A server resets itself when
# its last client leaves, so each program meets it as fresh as a new one. The servers take the
# screen xvfb-run gave each picture, and only clients with the cookie in DIR/auth connect.
set -eu
verb=$1
dir=$2
shift 2

stop() {
  for pid_file in "$dir"/pid-*; do
    [ -f "$pid_file" ] || continue
    pid=$(cat "$pid_file")
    # Only a server this script started for this folder: the process of that number must still
    # be an Xvfb reading this folder's cookie (a number left by a run cut short may be another's).
    args=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" || true)
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ] && printf '%s\n' "$args" | grep -qxF "$dir/auth"; then
      kill "$pid" 2>/dev/null || true
    fi
    rm -f "$pid_file"
  done
  rm -f "$dir"/display-* "$dir"/auth
}

case $verb in
start)
  count=$1
  mkdir -p "$dir"
  # Servers a run that was cut short left behind.
  stop
  : >"$dir/auth"
  chmod 600 "$dir/auth"
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The servers take every cookie of the file whatever display it names; a client looks for its
  # display's, added once the display is known.
  xauth -q -f "$dir/auth" add :0 . "$cookie"
  # All start at once, then each is waited for.
  k=1
  while [ "$k" -le "$count" ]; do
    rm -f "$dir/display-$k.new"
    # The server writes its display number once it accepts clients. Its output goes to a file: a
    # pipe that CTest reads would keep this test running as long as the server.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$dir/auth" \
      3>"$dir/display-$k.new" </dev/null >"$dir/server-$k.log" 2>&1 &
    echo $! >"$dir/pid-$k"
    k=$((k + 1))
  done
  k=1
  waited=0
  while [ "$k" -le "$count" ]; do
    if [ -s "$dir/display-$k.new" ]; then
      xauth -q -f "$dir/auth" add ":$(cat "$dir/display-$k.new")" . "$cookie"
      mv "$dir/display-$k.new" "$dir/display-$k"
      k=$((k + 1))
      continue
    fi
    if ! kill -0 "$(cat "$dir/pid-$k")" 2>/dev/null || [ "$waited" -ge 600 ]; then
      cat "$dir/server-$k.log" >&2
      echo "the virtual X server $k did not start" >&2
      stop
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  ;;
run)
  k=$1
  shift
  if [ ! -s "$dir/display-$k" ]; then
    echo "no virtual X server $k in $dir (the fixture's start did not run)" >&2
    exit 1
  fi
  DISPLAY=:$(cat "$dir/display-$k")
  XAUTHORITY=$dir/auth
  export DISPLAY XAUTHORITY
  exec "$@"
  ;;
stop) stop ;;
*)
  echo "usage: $0 start DIR N | run DIR K PROGRAM... | stop DIR" >&2
  exit 2
  ;;
esac
