#!/usr/bin/env bash
# The Debian package, quick form (CI runs this; the clean-system form is clean_root_test.sh):
#   - lintian: no errors, and no warning that docs/packaging.md does not explain
#     (tests/package/lintian-explained.txt);
#   - its files are exactly tests/package/expected-files.txt (dpkg -c);
#   - desktop-file-validate and appstreamcli validate pass on the menu entry and the metainfo;
#   - each manual page names every option of its program's --help;
#   - the binaries need nothing from the build: no RPATH or RUNPATH, every library found by ldd
#     outside the project, no path of the build folder in them;
#   - installed into this machine (apt-get install ./DEB): torvexel-render --version and a render
#     from /usr/bin, lv2info finds the plug-in in /usr/lib/lv2, the application from /usr/bin
#     processes audio and quits with status 0 (tests/app/app_smoke_test.sh); then apt-get remove
#     leaves none of its files. Skipped, and said so, when a torvexel package was installed
#     before the test (it is not replaced).
#   package_test.sh [DEB]       without DEB, scripts/package.sh makes it first
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${TORVEXEL_BUILD_DIR:-$root/build}"
version="$(head -n1 "$root/VERSION")"
uri="urn:quarnaudio:torvexel"

if [ $# -ge 1 ]; then
  deb="$(realpath "$1")"
else
  bash "$root/scripts/package.sh"
  deb="$build/torvexel_${version}_$(dpkg --print-architecture).deb"
fi
[ -f "$deb" ] || { echo "package_test: no package at $deb"; exit 1; }

work="$(mktemp -d)"
installed_here=no
cleanup() {
  if [ "$installed_here" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq torvexel >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
pass() { echo "ok: $*"; }

#------------------------------------------------------------------------------------------------
# lintian: errors fail; every warning must be one the documentation explains.
lintian --display-level ">=pedantic" "$deb" >"$work/lintian.txt" 2>&1 || true
sed 's/^/  lintian: /' "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"
else pass "lintian: no errors"; fi
unexplained="$(grep '^W: ' "$work/lintian.txt" | awk '{print $3}' | sort -u | grep -vxF -f <(grep -v '^#' "$here/lintian-explained.txt") || true)"
if [ -n "$unexplained" ]; then fail "lintian warnings not explained in docs/packaging.md: $unexplained"
else pass "lintian: every warning explained"; fi

#------------------------------------------------------------------------------------------------
# The file list.
dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); sub(/ -> .*/, ""); print }' \
  | sed 's|^\./|/|; s|/$||' | grep -v '^$' | LC_ALL=C sort >"$work/files.txt"
if diff -u <(grep -v '^#' "$here/expected-files.txt" | sed "s/@VERSION@/$version/g" | LC_ALL=C sort) "$work/files.txt" >"$work/files.diff"; then
  pass "dpkg -c: the expected $(wc -l <"$work/files.txt") paths"
else
  cat "$work/files.diff"; fail "the package's files differ from tests/package/expected-files.txt (- expected, + found)"
fi

#------------------------------------------------------------------------------------------------
# The menu entry, the metainfo and the manual pages, from the package itself.
x="$work/x"
dpkg-deb -x "$deb" "$x"
desktop="$x/usr/share/applications/com.quarnaudio.torvexel.desktop"
if desktop-file-validate "$desktop" >"$work/dfv.txt" 2>&1 && [ ! -s "$work/dfv.txt" ]; then pass "desktop-file-validate"
else cat "$work/dfv.txt"; fail "desktop-file-validate"; fi
if appstreamcli validate --no-net --pedantic "$x/usr/share/metainfo/com.quarnaudio.torvexel.metainfo.xml" >"$work/as.txt" 2>&1; then
  pass "appstreamcli validate"
else cat "$work/as.txt"; fail "appstreamcli validate"; fi
exec_line="$(sed -n 's/^Exec=//p' "$desktop")"
[ "$exec_line" = torvexel ] && [ -x "$x/usr/bin/torvexel" ] || fail "the menu entry runs '$exec_line', not /usr/bin/torvexel"
for icon in scalable/apps/torvexel.svg 16x16/apps/torvexel.png 48x48/apps/torvexel.png 256x256/apps/torvexel.png; do
  [ -s "$x/usr/share/icons/hicolor/$icon" ] || fail "no icon $icon"
done
size="$(identify -format '%wx%h' "$x/usr/share/icons/hicolor/48x48/apps/torvexel.png")"
[ "$size" = 48x48 ] || fail "the 48x48 icon is $size"

for program in torvexel torvexel-render; do
  page="$x/usr/share/man/man1/$program.1.gz"
  MANWIDTH=200 man -l "$page" 2>/dev/null | col -b >"$work/$program.man" || true
  options="$("$x/usr/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)"
  missing=""
  for o in $options; do grep -q -- "$o" "$work/$program.man" || missing+=" $o"; done
  if [ -z "$options" ]; then fail "$program --help names no options"
  elif [ -n "$missing" ]; then fail "man $program lacks$missing"
  elif ! grep -q "$version" "$work/$program.man"; then fail "man $program does not give the version $version"
  else pass "man $program: all $(wc -w <<<"$options") options of --help, version $version"; fi
done

#------------------------------------------------------------------------------------------------
# Nothing from the build at run time.
binaries=("$x/usr/bin/torvexel" "$x/usr/bin/torvexel-render" "$x/usr/lib/lv2/TorVexel.lv2/libTorVexel.so"
          "$x/usr/lib/vst3/TorVexel.vst3/Contents/x86_64-linux/TorVexel.so")
for b in "${binaries[@]}"; do
  name="${b#"$x"}"
  if readelf -d "$b" | grep -q 'RPATH\|RUNPATH'; then fail "$name has an RPATH or RUNPATH"; fi
  if ldd "$b" | grep -q 'not found'; then fail "$name: $(ldd "$b" | grep 'not found' | tr '\n' ' ')"; fi
  if ldd "$b" | grep -qF "$root"; then fail "$name loads a library from the project folder"; fi
  if strings "$b" | grep -qF "$(realpath "$build")"; then fail "$name holds the build folder's path: $(strings "$b" | grep -F "$(realpath "$build")" | head -3 | tr '\n' ' ')"; fi
done
pass "binaries: no RPATH, every library from the system, no build-folder path"

#------------------------------------------------------------------------------------------------
# Installed into this machine and run from /usr/bin.
if dpkg-query -W -f='${Status}' torvexel 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIP: a torvexel package is installed on this machine already; not replacing it (install, run and remove not checked)"
else
  export DEBIAN_FRONTEND=noninteractive
  if apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.txt" 2>&1; then
    installed_here=yes
    pass "apt-get install ./$(basename "$deb")"
  else
    cat "$work/apt.txt"; fail "apt-get install $deb"
  fi
  if [ "$installed_here" = yes ]; then
    dpkg -L torvexel >"$work/installed.txt"
    [ "$(/usr/bin/torvexel-render --version)" = "torvexel-render $version" ] || fail "/usr/bin/torvexel-render --version"
    [ "$(/usr/bin/torvexel --version)" = "torvexel $version" ] || fail "/usr/bin/torvexel --version"
    python3 -c "
import math, struct, wave
with wave.open('$work/di.wav', 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b''.join(struct.pack('<h', int(8000 * math.sin(2 * math.pi * 110 * n / 48000) * math.exp(-3 * n / 48000))) for n in range(48000)))
"
    if (cd "$work" && /usr/bin/torvexel-render --quiet di.wav out.wav) && [ -s "$work/out.wav" ]; then pass "/usr/bin/torvexel-render renders"
    else fail "/usr/bin/torvexel-render did not render"; fi
    # Only the system's folders: a bundle in a user's ~/.lv2 would hide a missing installed one.
    if LV2_PATH=/usr/lib/lv2 lv2info "$uri" 2>&1 | grep -q "Bundle:.*file:///usr/lib/lv2/TorVexel.lv2/"; then pass "lv2info finds the plug-in in /usr/lib/lv2"
    else fail "lv2info does not find $uri in /usr/lib/lv2"; fi
    if bash "$root/tests/app/app_smoke_test.sh" /usr/bin/torvexel >"$work/smoke.txt" 2>&1; then pass "/usr/bin/torvexel: $(tail -n1 "$work/smoke.txt")"
    else cat "$work/smoke.txt"; fail "/usr/bin/torvexel did not pass the application's smoke test"; fi

    apt-get remove -y -qq torvexel >"$work/remove.txt" 2>&1 || { cat "$work/remove.txt"; fail "apt-get remove torvexel"; }
    installed_here=no
    left=""
    while IFS= read -r path; do
      [ "$path" = /. ] && continue
      if [ -d "$path" ] && [ ! -L "$path" ]; then
        dpkg -S "$path" >/dev/null 2>&1 || left+=" $path"
      elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=" $path"
      fi
    done <"$work/installed.txt"
    if [ -z "$left" ]; then pass "apt-get remove torvexel left none of its $(wc -l <"$work/installed.txt") paths"
    else fail "left behind after apt-get remove:$left"; fi
  fi
fi

[ "$failed" -eq 0 ] && echo "PASS: package $(basename "$deb") ($(du -h "$deb" | cut -f1))"
exit "$failed"
