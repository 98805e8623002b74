#!/bin/bash
# Runs inside the clean Debian root (see clean_root_test.sh), one step a call; what the host
# measures is left in /check.
#   in_root.sh install DEB      apt installs the package (its Depends only) and the test's tools
#   in_root.sh render           torvexel-render --version, then renders /check/di.wav
#   in_root.sh lv2              lv2ls and lv2info on the installed bundle
#   in_root.sh app              the application under Xvfb with JACK's dummy backend; the host
#                               looks at the display and says when it has seen the page
#   in_root.sh remove           apt removes the package; none of its files may be left
set -euo pipefail
uri="urn:quarnaudio:torvexel"
check=/check
fail() { echo "FAIL (in the clean root): $*"; exit 1; }

wait_for() {  # wait_for SECONDS COMMAND...: polls on the clock until COMMAND succeeds
  local deadline=$(( SECONDS + $1 )); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

case "$1" in
install)
  apt-get update -qq
  # Only what the package declares it needs: its Recommends (a JACK server) come after, as the
  # test's own tools, so a missing Depends cannot hide behind them.
  apt-get install -y -qq --no-install-recommends "$2" >"$check/apt-install.log" 2>&1 \
    || { tail -n 30 "$check/apt-install.log"; fail "apt-get install $2"; }
  dpkg -L torvexel >"$check/files.txt"
  apt-cache show torvexel | sed -n 's/^\(Depends\|Recommends\): /\1: /p' >"$check/relations.txt"
  apt-get install -y -qq --no-install-recommends jackd2 lilv-utils xvfb >"$check/apt-tools.log" 2>&1 \
    || { tail -n 30 "$check/apt-tools.log"; fail "apt-get install of the test's tools"; }
  ;;

render)
  [ "$(command -v torvexel-render)" = /usr/bin/torvexel-render ] || fail "torvexel-render is not /usr/bin/torvexel-render"
  torvexel-render --version >"$check/render-version.txt"
  cd /tmp
  torvexel-render --quiet --json --preset "Crunch Classic" "$check/di.wav" "$check/rendered.wav" \
    >"$check/render.json" 2>"$check/render.err" || { cat "$check/render.err"; fail "torvexel-render exited with status $?"; }
  ;;

lv2)
  lv2ls >"$check/lv2ls.txt"
  lv2info "$uri" >"$check/lv2info.txt" 2>&1 || { cat "$check/lv2info.txt"; fail "lv2info $uri"; }
  ;;

app)
  export HOME=/tmp/home JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER=torvexel-package
  mkdir -p "$HOME" /tmp/fb
  pids=()
  stop_all() { local p; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
  trap stop_all EXIT

  jackd --no-realtime -d dummy -r 48000 -p 256 >"$check/jackd.log" 2>&1 &
  pids+=($!)
  jack_wait -w -t 20 >/dev/null 2>&1 || fail "the JACK server did not start"
  # The display's framebuffer is a file the host reads (XWD), so nothing is needed here to take
  # a screenshot.
  Xvfb :7 -screen 0 640x640x24 -fbdir /tmp/fb -nolisten tcp -br >"$check/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 20 test -e /tmp/.X11-unix/X7 || fail "Xvfb did not start"

  DISPLAY=:7 torvexel >"$check/app.log" 2>&1 &
  app=$!
  timing="$HOME/.config/QuarnAudio/TorVexel_timing.log"
  revealed() { grep -q ">>> TOTAL LOAD (JS ready): " "$timing" 2>/dev/null; }
  alive() { kill -0 "$app" 2>/dev/null; }
  revealed_or_ended() { revealed || ! alive; }
  wait_for 120 revealed_or_ended || true
  alive || { tail -n 30 "$check/app.log"; fail "the application ended before it showed its page"; }
  revealed || { tail -n 30 "$check/app.log"; kill -KILL "$app"; fail "the page was not revealed within 120 s"; }
  ln -sf /tmp/fb/Xvfb_screen0 "$check/screen.xwd"
  touch "$check/revealed"
  # The host looks at the display until it sees the faceplate, then says so.
  wait_for 120 test -e "$check/seen" || echo "the host did not report a screenshot within 120 s"

  kill -TERM "$app"
  status=0
  wait "$app" || status=$?
  echo "$status" >"$check/app-status.txt"
  [ "$status" -eq 0 ] || { tail -n 30 "$check/app.log"; fail "the application ended with status $status after SIGTERM"; }
  [ -f "$HOME/.config/TorVexel.settings" ] || fail "no settings file after SIGTERM"
  ;;

remove)
  apt-get remove -y -qq torvexel >"$check/apt-remove.log" 2>&1 || { cat "$check/apt-remove.log"; fail "apt-get remove torvexel"; }
  left=0
  while IFS= read -r path; do
    [ "$path" = /. ] && continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      # A folder stays only when another package owns it too.
      if [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
        echo "left behind (empty folder): $path"; left=1
      elif [ -n "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
        echo "left behind (folder with files): $path"; left=1
      fi
    elif [ -e "$path" ] || [ -L "$path" ]; then
      echo "left behind: $path"; left=1
    fi
  done <"$check/files.txt"
  [ "$left" -eq 0 ] || fail "apt-get remove torvexel left files behind"
  ! command -v torvexel >/dev/null || fail "torvexel is still on the PATH"
  ;;

*)
  fail "unknown step $1"
  ;;
esac
