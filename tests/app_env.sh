# Sourced by the scripts that run the real application: a JACK server on its dummy backend, a
# virtual display and a fresh home folder, all removed again on exit.
#   app_env_isolate "$0" "$@"    first: re-runs the script in a private mount namespace with its
#                                own /dev/shm when the system allows it (JACK keeps its registry of
#                                servers there, and dead servers keep their slots)
#   app_env_start NAME           sets $work, $HOME, $config and $DISPLAY; starts jackd and Xvfb
#   app_env_track PID            adds a process to stop on exit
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
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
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
}

# The editor's place on the screen: the web view's embedded window has the editor's size.
editor_origin() {  # editor_origin WIDTH HEIGHT -> "x y"
  xwininfo -root -tree 2>/dev/null | awk -v size=" $1x$2+" 'index($0, size) {
      n = split($NF, a, "+"); print a[2], a[3]; exit }'
}
has_editor() { [ -n "$(editor_origin "$1" "$2")" ]; }
