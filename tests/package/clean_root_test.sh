#!/usr/bin/env bash
# The Debian package on a clean Debian 12 system: a fresh root made with debootstrap
# --variant=minbase from this machine's own apt source (kept in a cache folder, so only the first
# run downloads it; each run starts from a pristine copy), the package installed into it with
# apt-get install ./torvexel_VERSION_amd64.deb (its Depends only), then inside that root:
#   - torvexel-render --version prints the version, and a generated DI renders with exit 0 into a
#     stereo 24-bit file of the input's length that is not silent;
#   - lv2ls lists the plug-in's URI and lv2info shows its audio ports (1 input, 2 outputs);
#   - the application, started from the PATH under Xvfb with a JACK server on its dummy backend,
#     shows its page (the display's framebuffer is read from outside and must show the gold
#     faceplate; TORVEXEL_PACKAGE_SHOTS=DIR keeps the screenshot) and ends with status 0 on SIGTERM;
#   - apt-get remove torvexel leaves none of the package's files.
# Needs root (debootstrap, chroot, mounts). Prints the time of each step.
#   clean_root_test.sh [DEB]       without DEB, scripts/package.sh makes it first
# TORVEXEL_ROOT_CACHE names the cache folder (default /var/cache/torvexel-test-root);
# TORVEXEL_KEEP_ROOT=1 keeps the root of a failed run to look into.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cache="${TORVEXEL_ROOT_CACHE:-/var/cache/torvexel-test-root}"
shots="${TORVEXEL_PACKAGE_SHOTS:+$(realpath -m "$TORVEXEL_PACKAGE_SHOTS")}"
version="$(head -n1 "$root/VERSION")"
uri="urn:quarnaudio:torvexel"
source "$here/clean_root.sh"

[ "$(id -u)" -eq 0 ] || { echo "clean_root_test: needs root (debootstrap, chroot, mounts)"; exit 1; }
for tool in debootstrap unshare chroot convert python3; do
  command -v "$tool" >/dev/null || { echo "clean_root_test: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

began=$SECONDS; mark=$SECONDS
lap() { echo "clean_root_test: $1 in $(( SECONDS - mark )) s"; mark=$SECONDS; }

if [ $# -ge 1 ]; then
  deb="$(realpath "$1")"
else
  bash "$root/scripts/package.sh"
  deb="${TORVEXEL_BUILD_DIR:-$root/build}/torvexel_${version}_$(dpkg --print-architecture).deb"
  lap "package built"
fi
[ -f "$deb" ] || { echo "clean_root_test: no package at $deb"; exit 1; }

dir=""
status=1
cleanup() {
  [ -n "$dir" ] || return 0
  if [ "$status" -ne 0 ] && [ -n "${TORVEXEL_KEEP_ROOT:-}" ]; then
    echo "the root is kept in $dir (its outputs in $dir/check); remove it with: rm -rf --one-file-system $dir"
  else
    clean_root_remove "$dir"
  fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

[ -f "$cache/bookworm-minbase.tar" ] && fresh_root=no || fresh_root=yes
clean_root_pristine "$cache"
lap "pristine root ready (made now: $fresh_root)"

dir="$(mktemp -d /var/tmp/torvexel-clean-root.XXXXXX)"
clean_root_unpack "$cache" "$dir"
check="$dir/check"
mkdir -p "$check"
cp "$deb" "$here/in_root.sh" "$check/"
step() { clean_root_run "$dir" "$cache" bash /check/in_root.sh "$@"; }
lap "root unpacked"

step install "/check/$(basename "$deb")"
grep -qx "Recommends: jackd2 | pipewire-jack" "$check/relations.txt" || fail "the package's Recommends: $(cat "$check/relations.txt")"
echo "installed $(grep -c . "$check/files.txt") paths; $(grep '^Depends' "$check/relations.txt")"
lap "package and test tools installed"

# A short DI: four decaying plucked notes with their harmonics, mono 16-bit at 48 kHz.
python3 - "$check/di.wav" <<'PY'
import math, struct, sys, wave
rate, notes = 48000, (82.41, 110.0, 146.83, 196.0)
samples = []
for f in notes:
    for n in range(int(rate * 0.5)):
        t = n / rate
        v = sum(math.sin(2 * math.pi * f * k * t) / k for k in range(1, 6)) * math.exp(-4 * t) * 0.3
        samples.append(int(max(-1, min(1, v)) * 32767))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(struct.pack("<%dh" % len(samples), *samples))
PY
step render
[ "$(cat "$check/render-version.txt")" = "torvexel-render $version" ] \
  || fail "torvexel-render --version printed '$(cat "$check/render-version.txt")'"
python3 - "$check/di.wav" "$check/rendered.wav" <<'PY' || fail "the rendered file is not what the DI should give"
import math, sys, wave
with wave.open(sys.argv[1]) as w:
    frames_in = w.getnframes()
with wave.open(sys.argv[2]) as w:
    channels, width, rate, frames = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
    data = w.readframes(frames)
values = [int.from_bytes(data[i:i + 3], "little", signed=True) / 8388608 for i in range(0, len(data), 3)]
rms = math.sqrt(sum(v * v for v in values) / max(1, len(values)))
level = 20 * math.log10(rms + 1e-12)
print("rendered: %d channels, %d-bit, %d Hz, %d frames (DI %d), RMS %.1f dBFS" % (channels, 8 * width, rate, frames, frames_in, level))
sys.exit(0 if (channels, width, rate, frames) == (2, 3, 48000, frames_in) and level > -40 else 1)
PY
lap "torvexel-render"

step lv2
grep -qx "$uri" "$check/lv2ls.txt" || fail "lv2ls does not list $uri: $(tr '\n' ' ' <"$check/lv2ls.txt")"
read -r lv2_in lv2_out lv2_groups <<<"$(python3 "$root/tests/hosts/ardour_session.py" lv2-ports "$check/lv2info.txt")"
echo "lv2info: $lv2_in audio input(s), $lv2_out audio output(s); bundle $(sed -n 's/^[[:space:]]*Bundle:[[:space:]]*//p' "$check/lv2info.txt" | head -n1)"
[ "$lv2_in" = 1 ] && [ "$lv2_out" = 2 ] || fail "the plug-in offers $lv2_in audio inputs and $lv2_out outputs, not 1 and 2"
grep -q "Bundle:.*file:///usr/lib/lv2/TorVexel.lv2/" "$check/lv2info.txt" || fail "the plug-in is not found in /usr/lib/lv2"
# The parameters are not control ports: the framework declares them as LV2 parameters (patch
# messages through the two atom ports), which lv2info does not list; the installed bundle's
# description must hold the amplifier's controls.
atoms="$(grep -c "atom#AtomPort" "$check/lv2info.txt" || true)"
params=($(awk '/^plug:[a-z_0-9]+$/ { id = substr($1, 6); next } /a lv2:Parameter/ && id != "" { print id } { id = "" }' \
          "$dir/usr/lib/lv2/TorVexel.lv2/dsp.ttl" | sort -u))
echo "LV2 parameters in the installed dsp.ttl: ${#params[@]} (${params[*]}); $atoms atom ports carry them"
[ "$atoms" -ge 2 ] || fail "lv2info shows $atoms atom ports, not an input and an output"
for id in preamp_gain bass middle treble presence master_volume variac_voltage bias_adjust gate_threshold oversampling; do
  printf '%s\n' "${params[@]}" | grep -qx "$id" || fail "the installed LV2 description has no parameter $id"
done
lap "LV2 bundle"

step app &
app_step=$!
gold=0
seen() {  # the display shows the gold faceplate over a good part of the page's size
  convert "xwd:$dir/tmp/fb/Xvfb_screen0" "$check/screen.png" 2>/dev/null || return 1
  gold="$(convert "$check/screen.png" -fuzz 14% -fill black +opaque "#D4AF37" -fill white -opaque "#D4AF37" -format "%[fx:mean]" info:)"
  python3 -c "import sys; sys.exit(0 if float('$gold') > 0.08 else 1)"
}
deadline=$(( SECONDS + 180 ))
until [ -e "$check/revealed" ] || ! kill -0 "$app_step" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.2; done
shown=no
if [ -e "$check/revealed" ]; then
  deadline=$(( SECONDS + 60 ))
  until seen || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.5; done
  seen && shown=yes
  touch "$check/seen"
fi
app_status=0
wait "$app_step" || app_status=$?
[ -n "$shots" ] && [ -f "$check/screen.png" ] && mkdir -p "$shots" && cp "$check/screen.png" "$shots/clean-root-app.png"
[ "$app_status" -eq 0 ] || fail "the application's step failed"
echo "the page on the display: gold share $gold of the 640x640 screen"
[ "$shown" = yes ] || fail "the display never showed the faceplate (gold share $gold)"
lap "application shown and quit with status $(cat "$check/app-status.txt")"

step remove
lap "package removed, nothing left"

status=0
echo "PASS: the package installs, runs and goes away cleanly on a fresh Debian 12 root (total $(( SECONDS - began )) s)"
