# Sourced by the scripts that run the real application: a JACK server on its dummy backend, a
# virtual display and a fresh home folder, all removed again on exit.
#   app_env_isolate "$0" "$@"    first: re-runs the script in a private mount namespace with its
#                                own /dev/shm when the system allows it (JACK keeps its registry of
#                                servers there, and dead servers keep their slots)
#   app_env_start NAME           sets $work, $HOME, $config and $DISPLAY; starts jackd and Xvfb;
#                                enters $work, where a crashing program leaves its core file
#   app_env_track PID            adds a process to stop on exit
#   app_quit PID [SECONDS]       SIGTERM to an application started by this shell; succeeds when it
#                                ends within SECONDS (default 60) with exit status 0, else says how
#                                it ended and fails (with gdb's backtraces when it crashed)
# $app_pid, when set, is killed on exit.

app_env_isolate() {
  if [ -z "${TORVEXEL_APP_PRIVATE_SHM:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private env TORVEXEL_APP_PRIVATE_SHM=1 \
      bash -c 'mount -t tmpfs -o size=512m tmpfs /dev/shm 2>/dev/null; exec bash "$0" "$@"' "$@"
  fi
}

app_env_pids=()
app_pid=""
app_env_cleanup() {
  # An application still running (a failed test) goes with its web view processes.
  [ -n "$app_pid" ] && kill -KILL "$app_pid" $(descendants "$app_pid") 2>/dev/null
  for pid in "${app_env_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # A server that does not stop within five seconds is stopped hard: the test must end.
  local pid
  for pid in "${app_env_pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work"
}
app_env_track() { app_env_pids+=("$1"); }

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
wait_until() {  # wait_until SECONDS COMMAND...: like wait_for, with a deadline on the clock (each
  # try of wait_for takes longer on a busy machine, which stretches its limit)
  local deadline=$(( SECONDS + $1 )); shift
  while :; do
    "$@" && return 0
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
all_ended() {  # all_ended PID...: none of them runs any more (a zombie only waits to be reaped)
  local p state
  for p in "$@"; do
    state="$(sed -n 's/^.*) \([A-Za-z]\).*/\1/p' "/proc/$p/stat" 2>/dev/null)" || true
    [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ] || return 1
  done
}

# Every process of one run of the application carries a mark in its environment
# (TORVEXEL_TEST_RUN=MARK; the web view's processes inherit it), so those left over are found
# whoever their parent is now, and a PID used again by another program is not mistaken for one.
app_env_marked() {  # app_env_marked MARK -> PIDs of the live processes with the mark
  local f p
  for f in $(grep -lsxz "TORVEXEL_TEST_RUN=$1" /proc/[0-9]*/environ); do
    p="${f#/proc/}"; p="${p%/environ}"
    all_ended "$p" || echo "$p"
  done
  return 0
}
app_env_none_marked() { [ -z "$(app_env_marked "$1")" ]; }
app_env_no_leftovers() {  # app_env_no_leftovers MARK: waits up to 10 s for the run's processes to
  # end; those still there are listed and killed (by PID), and it fails
  wait_for 10 app_env_none_marked "$1" && return 0
  local p
  for p in $(app_env_marked "$1"); do
    echo "left running: $p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
    kill -KILL "$p" 2>/dev/null || true
  done
  return 1
}

app_quit() {
  local pid="$1" limit="${2:-60}" status=0
  kill -TERM "$pid"
  # The shell reaps its children as they end (keeping their status for wait), so an ended
  # application no longer answers kill -0.
  if ! wait_until "$limit" all_ended "$pid"; then
    echo "SIGTERM did not end the application within $limit s"
    app_env_stacks "$pid"
    return 1
  fi
  wait "$pid" || status=$?
  [ "$pid" = "$app_pid" ] && app_pid=""
  if [ "$status" -ne 0 ]; then
    if [ "$status" -gt 128 ]; then
      echo "the application ended by signal $(kill -l $(( status - 128 )) 2>/dev/null || echo $(( status - 128 ))) after SIGTERM"
      app_env_backtraces
    else
      echo "the application exited with status $status after SIGTERM"
    fi
    return 1
  fi
}

# Core files: the kernel's pattern here is a plain "core" (in the crashing program's folder); where
# it is a pipe to a collector, nothing is written and only the signal is reported.
app_env_backtraces() {
  local core program
  for core in "$work"/core*; do
    [ -f "$core" ] || continue
    program="$(file -b "$core" 2>/dev/null | sed -n "s/.*execfn: '\([^']*\)'.*/\1/p")"
    echo "--- $core ($program)"
    command -v gdb >/dev/null || { echo "(no gdb to read it)"; continue; }
    gdb -batch -q -ex "bt 40" -ex "thread apply all bt 15" "${program:-${app:-}}" "$core" 2>&1 \
      | grep -v '^\[New LWP\|^warning:\|^$' | head -n 250
  done
}

app_env_stacks() {  # app_env_stacks PID: the stacks of a running program's threads (for a hang)
  command -v gdb >/dev/null && kill -0 "$1" 2>/dev/null || return 0
  echo "--- threads of $1 ($(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null))"
  timeout 60 gdb -batch -q -p "$1" -ex "thread apply all bt 15" 2>&1 | grep -v '^\[New LWP\|^warning:\|^$' | head -n 200
}

descendants() {  # every process below a PID
  local p
  for p in $(pgrep -P "$1" 2>/dev/null); do echo "$p"; descendants "$p"; done
}

app_env_start() {
  work="$(mktemp -d)"
  trap app_env_cleanup EXIT
  export HOME="$work/home"
  mkdir -p "$HOME"
  unset XDG_CONFIG_HOME
  config="$HOME/.config"
  export JACK_DEFAULT_SERVER="torvexel-$1"
  export JACK_NO_AUDIO_RESERVATION=1

  jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  app_env_track $!
  jack_wait -w -t 10 >/dev/null 2>&1 || { echo "FAIL: JACK server did not start"; exit 1; }

  local display=$(( 200 + $$ % 100 ))
  while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$(( display + 1 )); done
  Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  app_env_track $!
  export DISPLAY=":$display"
  wait_for 10 test -e "/tmp/.X11-unix/X$display" || { echo "FAIL: Xvfb did not start"; exit 1; }
  ulimit -c unlimited 2>/dev/null || true
  cd "$work"
}

# The editor's place on the screen: the web view's embedded window has the editor's size.
editor_origin() {  # editor_origin WIDTH HEIGHT -> "x y"
  xwininfo -root -tree 2>/dev/null | awk -v size=" $1x$2+" 'index($0, size) {
      n = split($NF, a, "+"); print a[2], a[3]; exit }'
}
has_editor() { [ -n "$(editor_origin "$1" "$2")" ]; }

