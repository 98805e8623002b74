#!/usr/bin/env bash
# Builds a release and makes the Debian package build/torvexel_VERSION_amd64.deb (VERSION from the
# VERSION file): the application as /usr/bin/torvexel, /usr/bin/torvexel-render, the LV2 and VST3
# bundles in /usr/lib/lv2 and /usr/lib/vst3, the menu entry, the icons (drawn from the logo's
# strokes by packaging/make_icons.py), the AppStream metainfo, the manual pages (made by help2man
# from each program's own --help and --version) and the copyright file. The dependencies are read
# from the binaries by dpkg-shlibdeps. See docs/packaging.md.
#
# The build folder is ./build (or TORVEXEL_BUILD_DIR), configured by scripts/build.sh: the same
# objects the tests use, so after the test command only the packing is left to do.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_BUILD_DIR:-$root/build}"
version="$(head -n1 "$root/VERSION")"
arch="$(dpkg --print-architecture)"
deb="$build/torvexel_${version}_${arch}.deb"

bash "$root/scripts/setup.sh"

# A build folder made for something else (a debug build, a sanitizer build, no plug-ins) is not
# packaged: say so instead.
if [ -f "$build/CMakeCache.txt" ]; then
  cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  if [ "$(cached CMAKE_BUILD_TYPE)" != Release ] || [ "$(cached TORVEXEL_PLUGINS)" = OFF ] || [ -n "$(cached TORVEXEL_SANITIZE)" ]; then
    echo "package: $build is not a plain Release build with the plug-ins; use another TORVEXEL_BUILD_DIR" >&2
    exit 1
  fi
fi

# The compiler cache's settings of scripts/build.sh, which builds here.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
bash "$root/scripts/build.sh" --target TorVexel_Standalone TorVexel_LV2 TorVexel_VST3 torvexel-render

# Dates in the package (the changelog, the metainfo, the manual pages, file times) are the last
# commit's, so the same source makes the same package.
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)"
else
  SOURCE_DATE_EPOCH="$(stat -c %Y "$root/VERSION")"
fi
export SOURCE_DATE_EPOCH
website="$(sed -n 's/^TORVEXEL_WEBSITE:[A-Z]*=//p' "$build/CMakeCache.txt")"

stage="$build/package/torvexel"
rm -rf "$stage"
mkdir -p "$stage/DEBIAN"
DESTDIR="$stage" cmake --install "$build" --prefix /usr --component torvexel >/dev/null

# Stripped as Debian's packaging tools strip: the symbols are of no use to a player.
for f in "$stage/usr/bin/torvexel" "$stage/usr/bin/torvexel-render"; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
done
while IFS= read -r -d '' f; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
  chmod 0644 "$f"
done < <(find "$stage/usr/lib" -name '*.so' -print0)

share="$stage/usr/share"
python3 "$root/packaging/make_icons.py" "$share/icons/hicolor"
install -D -m 0644 "$root/packaging/com.quarnaudio.torvexel.desktop" "$share/applications/com.quarnaudio.torvexel.desktop"
mkdir -p "$share/metainfo"
sed -e "s|@VERSION@|$version|" -e "s|@DATE@|$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)|" -e "s|@WEBSITE@|$website|" \
  "$root/packaging/com.quarnaudio.torvexel.metainfo.xml.in" >"$share/metainfo/com.quarnaudio.torvexel.metainfo.xml"

# The manual pages are the programs' own --help and --version texts, so they cannot drift apart.
mkdir -p "$share/man/man1"
help2man --no-info --section=1 --name="guitar-amplifier simulator for circuit bending" \
  "$stage/usr/bin/torvexel" | sed "s|$stage/usr/bin/||g" | gzip -9n >"$share/man/man1/torvexel.1.gz"
help2man --no-info --section=1 --name="render audio files through the TorVexel amplifier, offline" \
  "$stage/usr/bin/torvexel-render" | sed "s|$stage/usr/bin/||g" | gzip -9n >"$share/man/man1/torvexel-render.1.gz"

doc="$share/doc/torvexel"
mkdir -p "$doc"
{
  cat "$root/packaging/copyright"
  echo
  echo "License: AGPL-3"
  sed -e 's/^$/./' -e 's/^/ /' "$root/LICENSE"
} >"$doc/copyright"
# A native package (the version has no Debian revision): its changelog is changelog.gz.
{
  echo "torvexel ($version) bookworm; urgency=medium"
  echo
  echo "  * TorVexel $version, built from the project's source."
  echo
  echo " -- Quarn Audio <packages@quarnaudio.example>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"

find "$stage" -type d -exec chmod 0755 {} +
find "$stage/usr/share" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/torvexel" "$stage/usr/bin/torvexel-render"

# The libraries the binaries need, from the binaries themselves. dpkg-shlibdeps reads the
# package's name from a control file of a source package: a minimal one in a scratch folder.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/debian"
printf 'Source: torvexel\n\nPackage: torvexel\nArchitecture: any\n' >"$scratch/debian/control"
binaries=("$stage/usr/bin/torvexel" "$stage/usr/bin/torvexel-render")
while IFS= read -r -d '' f; do binaries+=("$f"); done < <(find "$stage/usr/lib" -name '*.so' -print0 | sort -z)
# The framework opens X11, JACK, GTK and WebKitGTK itself at run time (dlopen), so they are not
# among the binaries' ELF dependencies; their run-time names are strings in the binaries. Each one
# this machine has is linked into a stub library that dpkg-shlibdeps reads with the binaries. The
# web view's fallback to the older WebKitGTK 4.0 (with libsoup 2.4) is not needed where 4.1 is.
opened=()
known="$(ldconfig -p)"
for so in $(strings -a "${binaries[@]}" | grep -E '^lib[A-Za-z0-9_+.-]+\.so\.[0-9]+$' | sort -u); do
  case "$so" in libwebkit2gtk-4.0.so.*|libjavascriptcoregtk-4.0.so.*|libsoup-2.4.so.*) continue ;; esac
  if grep -q "^[[:space:]]*${so//./\\.} (" <<<"$known"; then opened+=("-l:$so"); fi
done
gcc -shared -o "$scratch/opened-at-run-time.so" -x c /dev/null -Wl,--no-as-needed "${opened[@]}"
depends="$(cd "$scratch" && dpkg-shlibdeps -O "${binaries[@]}" "$scratch/opened-at-run-time.so" 2>"$scratch/shlibdeps.log" \
           | sed -n 's/^shlibs:Depends=//p')" || { cat "$scratch/shlibdeps.log" >&2; exit 1; }
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

cat >"$stage/DEBIAN/control" <<CONTROL
Package: torvexel
Version: $version
Architecture: $arch
Maintainer: Quarn Audio <packages@quarnaudio.example>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends, fonts-liberation, fonts-noto-color-emoji
Recommends: jackd2 | pipewire-jack
Section: sound
Priority: optional
Homepage: $website
Description: guitar-amplifier simulator for circuit bending
 TorVexel models a classic British high-gain preamp and power amp as a chain
 of ten circuit nodes, and lets you bend it: feed the guitar in at any node,
 draw patch cables between node jacks, turn the mains voltage down on a
 variac, move the output tubes' bias, switch circuit mods and oversample the
 circuit up to 8x, while autogain keeps the level steady. A built-in 2x12
 cabinet or your own impulse response shapes the sound.
 .
 This package holds the desktop application (torvexel, through JACK or
 ALSA), the LV2 and VST3 plug-ins, and torvexel-render, which renders audio
 files through the amplifier offline.
CONTROL
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "package: $deb ($(du -h "$deb" | cut -f1), installed $(sed -n 's/^Installed-Size: //p' "$stage/DEBIAN/control") KiB)"
echo "package: $(grep "^Depends:" "$stage/DEBIAN/control")"
echo "package: Recommends: jackd2 | pipewire-jack"
