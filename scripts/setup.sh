#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine to build and test TorVexel:
#   1. installs the build and test packages from the system's own archive;
#   2. fetches JUCE 8.0.6 (Debian trixie's source package "juce" 8.0.6+ds-2) with
#      apt's own client, without touching the system's apt configuration,
#      checks it against a fixed sha256 and unpacks it with dpkg-source into
#      third_party/juce (git-ignored), and applies our fixes from scripts/juce-patches;
#   3. installs the page's browser-test driver (playwright-core, pinned in package-lock.json)
#      with npm ci; the browser is Debian's chromium, never a downloaded one.
# Every step is skipped when its result is already in place.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
juce_version="8.0.6+ds-2"
juce_orig="juce_8.0.6+ds.orig.tar.xz"
juce_sha256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
juce_dir="$root/third_party/juce"
# Our fixes to JUCE, applied after unpacking; the stamp names them, so a changed patch set
# unpacks JUCE afresh.
patches=("$root"/scripts/juce-patches/*.patch)
patch_id="$(cat "${patches[@]}" | sha256sum | cut -c1-12)"
stamp="$juce_dir/.torvexel-juce-$juce_version-$patch_id"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake pkg-config dpkg-dev patch ccache ninja-build
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev libwebkit2gtk-4.1-dev libgtk-3-dev
  zlib1g-dev libpng-dev libjpeg-dev libfftw3-dev libgtest-dev libbenchmark-dev
  xvfb xauth jackd2 xz-utils ca-certificates python3
  # The page's fonts (metric-compatible with Arial, Helvetica and Courier New; colour emoji),
  # the browser its tests run in, and the tools that drive and watch the application's window.
  fonts-liberation fonts-noto-color-emoji chromium xdotool imagemagick xclip x11-utils
  # The hosts the plug-ins are tested in: Ardour (its headless Lua session tool) and jalv, with
  # the LV2 tools that read a bundle's description.
  ardour jalv lilv-utils
  # A small JACK MIDI client for the MIDI tests (a footswitch stand-in).
  python3-jack-client
)
# Node.js for the page's browser tests: the machine's own when it has one, else Debian's.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks whether to enable realtime scheduling; answer it up front.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | as_root debconf-set-selections
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$root/node_modules/playwright-core/package.json" ]; then
  echo "setup: installing the browser-test driver (npm ci)"
  (cd "$root" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

if [ -f "$stamp" ]; then
  echo "setup: JUCE $juce_version already in $juce_dir"
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A private deb-src list built from the machine's own first apt source stanza.
sources=/etc/apt/sources.list.d/debian.sources
uris=""; signed=""
if [ -f "$sources" ]; then
  uris="$(awk '/^$/{exit} /^URIs:/{sub(/^URIs:[ \t]*/,""); print $1; exit}' "$sources")"
  signed="$(awk '/^$/{exit} /^Signed-By:/{sub(/^Signed-By:[ \t]*/,""); print; exit}' "$sources")"
fi
if [ -z "$uris" ] && [ -f /etc/apt/sources.list ]; then
  uris="$(awk '$1=="deb"{for(i=2;i<=NF;i++) if ($i ~ /:\/\//) {print $i; exit}}' /etc/apt/sources.list)"
fi
[ -n "$uris" ] || { echo "setup: cannot find an apt source to derive the JUCE source from" >&2; exit 1; }
[ -n "$signed" ] || signed=/usr/share/keyrings/debian-archive-keyring.gpg

mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
cat > "$work/sources.sources" <<SRC
Types: deb-src
URIs: $uris
Suites: trixie
Components: main
Signed-By: $signed
SRC

apt_opts=(
  -o "Dir::Etc::SourceList=$work/sources.sources"
  -o "Dir::Etc::SourceParts=/nonexistent"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=root"
)
echo "setup: fetching JUCE source $juce_version"
apt-get "${apt_opts[@]}" update -qq
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "juce=$juce_version")

echo "$juce_sha256  $work/src/$juce_orig" | sha256sum -c --quiet - || {
  echo "setup: $juce_orig does not match its expected sha256; refusing to go on" >&2
  exit 1
}

(cd "$work/src" && dpkg-source -x "juce_$juce_version.dsc" juce >/dev/null)
for p in "${patches[@]}"; do
  patch -d "$work/src/juce" -p1 --quiet --forward <"$p" || { echo "setup: $(basename "$p") does not apply" >&2; exit 1; }
done
rm -rf "$juce_dir"
mkdir -p "$(dirname "$juce_dir")"
mv "$work/src/juce" "$juce_dir"
touch "$stamp"
echo "setup: JUCE $juce_version unpacked in $juce_dir"
