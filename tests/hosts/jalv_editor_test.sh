#!/usr/bin/env bash
# The LV2 plug-in in a real host with its editor: jalv (its GTK 3 front end) on a virtual
# display, with a JACK server on its dummy backend. The page must show inside the host's window
# at the editor's default size, the web view's child process must run, a click track played into
# the plug-in must come out of it (recorded from its JACK outputs) and move the page's meters,
# and closing the host must leave no process behind.
#   jalv_editor_test.sh BUILD_DIR [SCREENSHOT_DIR]
set -euo pipefail
build="$(cd "$1" && pwd)"
shots="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../app" && pwd)"
bundle_dir="$build/TorVexel_artefacts/Release/LV2"
uri="urn:quarnaudio:torvexel"

source "$here/app_env.sh"
app_env_isolate "$0" "$@"
app_env_start jalv-test
fail() {
  echo "FAIL: $*"
  [ -f "$work/jalv.log" ] && { echo "--- jalv log (last 40 lines)"; tail -n 40 "$work/jalv.log"; }
  exit 1
}
[ -f "$bundle_dir/TorVexel.lv2/manifest.ttl" ] || fail "no LV2 bundle in $bundle_dir"
export LV2_PATH="$bundle_dir"

lv2info "$uri" >"$work/lv2info.txt" 2>&1 || fail "lv2info does not know $uri"
# lv2info lists each port as "Port N:" with its classes on "Type:" lines and then its symbol.
audio_in="$(python3 - "$work/lv2info.txt" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
ins = outs = 0
for block in re.split(r'\n\s*Port \d+:\n', text)[1:]:
    types = block.split('Symbol:')[0]
    if 'AudioPort' in types:
        ins += 'InputPort' in types
        outs += 'OutputPort' in types
print(ins, outs)
EOF
)"
read -r n_in n_out <<<"$audio_in"
echo "LV2 audio ports: $n_in in, $n_out out"
[ "$n_in" = 1 ] && [ "$n_out" = 2 ] || fail "the plug-in offers $n_in audio inputs and $n_out outputs, not 1 and 2"

jalv.gtk3 -n torvexel "$uri" >"$work/jalv.log" 2>&1 &
app_pid=$!

wait_for 40 has_editor 483 578 || fail "no 483x578 editor inside jalv's window"
read -r ox oy <<<"$(editor_origin 483 578)"
echo "editor at $ox,$oy"
crop="483x578+$ox+$oy"

# The page is revealed once it has loaded: the gold faceplate fills a good part of it.
gold_fraction() {
  convert "$1" -crop "$crop" +repage -fuzz 14% -fill black +opaque "#D4AF37" -fill white -opaque "#D4AF37" \
    -format "%[fx:mean]" info:
}
shown() { import -window root "$work/shot.png" && python3 -c "import sys; sys.exit(0 if float('$(gold_fraction "$work/shot.png")') > 0.15 else 1)"; }
wait_for 30 shown || fail "the page never showed in the editor (gold share $(gold_fraction "$work/shot.png"))"
cp "$work/shot.png" "$work/quiet.png"
echo "gold share of the page in jalv: $(gold_fraction "$work/quiet.png")"

# The web view runs in a child process of the host.
helpers="$(descendants "$app_pid" | wc -l)"
echo "processes below jalv: $helpers"
[ "$helpers" -ge 1 ] || fail "no web view process below the host"

# Audio: a click track into the plug-in's input, its two outputs recorded.
in_port="$(jack_lsp | grep -m1 '^torvexel:.*in' || true)"
mapfile -t out_ports < <(jack_lsp | grep '^torvexel:.*out' | head -2)
[ -n "$in_port" ] && [ "${#out_ports[@]}" -eq 2 ] || fail "jalv's JACK ports: $(jack_lsp | tr '\n' ' ')"
jack_metro -b 120 -f 330 -A 0.5 -D 200 -n metro >/dev/null 2>&1 &
app_env_track $!
wait_for 5 bash -c 'jack_lsp | grep -q "^metro:"' || fail "jack_metro did not start"
jack_connect "$(jack_lsp | grep -m1 '^metro:')" "$in_port"
jack_rec -f "$work/out.wav" -d 2 -b 16 "${out_ports[@]}" >/dev/null 2>&1 || fail "jack_rec failed"
import -window root "$work/playing.png"
python3 - "$work/out.wav" <<'EOF' || fail "the plug-in's output is silent"
import math, sys, wave
with wave.open(sys.argv[1]) as w:
    channels, width, frames = w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes())
samples = [int.from_bytes(frames[i:i + width], 'little', signed=True) / float(1 << (8 * width - 1))
           for i in range(0, len(frames), width)]
rms = [math.sqrt(sum(x * x for x in samples[c::channels]) / max(1, len(samples[c::channels]))) for c in range(channels)]
print("output RMS per channel: " + ", ".join("%.1f dBFS" % (20 * math.log10(r) if r > 0 else -999) for r in rms))
sys.exit(0 if channels == 2 and min(rms) > 1e-3 else 1)
EOF
convert "$work/quiet.png" -crop "$crop" +repage "$work/page-quiet.png"
convert "$work/playing.png" -crop "$crop" +repage "$work/page-playing.png"
changed="$(compare -metric AE -fuzz 5% "$work/page-quiet.png" "$work/page-playing.png" null: 2>&1 || true)"
echo "page pixels changed while audio plays: $changed"
[ "${changed%%.*}" -gt 50 ] 2>/dev/null || fail "the page did not move while audio played"

if [ -n "$shots" ]; then
  # The host's own window around the editor: the child of the root window of jalv's class.
  mkdir -p "$shots"
  window="$(xwininfo -root -children | python3 -c '
import re, sys
for line in sys.stdin:
    m = re.search(r"\(\"jalv[^)]*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line, re.I)
    if m and int(m.group(1)) >= 483:
        print("%sx%s+%s+%s" % m.groups()); break')"
  convert "$work/playing.png" -crop "${window:-$crop}" +repage "$shots/jalv-editor.png"
  echo "screenshot of jalv's window (${window:-editor only}) in $shots/jalv-editor.png"
fi

# Closing the host ends every process it started.
all="$app_pid $(descendants "$app_pid" | tr '\n' ' ')"
kill -TERM "$app_pid"
wait_for 15 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "jalv did not end on SIGTERM"
app_pid=""
alive() { for pid in $all; do kill -0 "$pid" 2>/dev/null && return 0; done; return 1; }
wait_for 10 bash -c "! { $(declare -f alive); all='$all'; alive; }" || true
for pid in $all; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid ($(cat /proc/$pid/comm 2>/dev/null)) is left 10 s after jalv ended"
done
echo "PASS: the LV2 plug-in's editor shows in jalv and the plug-in plays"
