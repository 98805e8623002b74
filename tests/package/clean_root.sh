# Sourced by the package's clean-system test: a fresh Debian 12 root made with debootstrap from
# this machine's own apt source, kept in a cache folder so only the first run downloads it.
#   clean_root_mirror              the archive address of the machine's first apt source (as
#                                  scripts/setup.sh derives it)
#   clean_root_pristine CACHE      makes CACHE/bookworm-minbase.tar once (debootstrap, the
#                                  machine's apt sources, package lists); later calls find it
#   clean_root_unpack CACHE DIR    a fresh copy of the pristine root in DIR
#   clean_root_run DIR CACHE CMD.. runs CMD inside the root, in a private mount and process
#                                  namespace: /proc, /sys, /dev, a fresh /dev/shm and the cache's
#                                  folder of downloaded packages are mounted there only for this
#                                  command, and go (with every process it left) when it ends
#   clean_root_remove DIR          removes a root, refusing while anything is mounted under it

clean_root_mirror() {
  local sources=/etc/apt/sources.list.d/debian.sources uris=""
  if [ -f "$sources" ]; then
    uris="$(awk '/^$/{exit} /^URIs:/{sub(/^URIs:[ \t]*/,""); print $1; exit}' "$sources")"
  fi
  if [ -z "$uris" ] && [ -f /etc/apt/sources.list ]; then
    uris="$(awk '$1=="deb"{for(i=2;i<=NF;i++) if ($i ~ /:\/\//) {print $i; exit}}' /etc/apt/sources.list)"
  fi
  [ -n "$uris" ] || { echo "clean root: cannot find an apt source on this machine" >&2; return 1; }
  echo "$uris"
}

# The machine's own apt sources go into the root as they are, so it sees the same archive (and
# its updates and security suites) that the package was built against.
clean_root_copy_sources() {  # clean_root_copy_sources DIR
  local dir="$1"
  rm -f "$dir/etc/apt/sources.list"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$dir/etc/apt/sources.list.d/debian.sources"
  else
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list >"$dir/etc/apt/sources.list"
  fi
}

clean_root_mounted_under() {  # the mount points at or below DIR, deepest first
  local dir
  dir="$(realpath -m "$1")"
  awk -v d="$dir" '$2 == d || index($2, d "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}

clean_root_remove() {
  local dir="$1" m
  [ -d "$dir" ] || return 0
  for m in $(clean_root_mounted_under "$dir"); do umount -l "$m" 2>/dev/null || true; done
  if [ -n "$(clean_root_mounted_under "$dir")" ]; then
    echo "clean root: still mounted under $dir; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

clean_root_run() {  # clean_root_run DIR CACHE CMD...
  local dir="$1" cache="$2"; shift 2
  mkdir -p "$cache/archives/partial"
  # --pid --fork: the command is the first process of its own process namespace; when it ends,
  # the kernel ends everything it started (a JACK server, a display, the application).
  unshare --mount --propagation private --pid --fork -- bash -c '
    set -e
    root="$1" cache="$2"; shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o size=512m,mode=1777 tmpfs "$root/dev/shm"
    mount --bind "$cache/archives" "$root/var/cache/apt/archives"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
  ' clean-root "$dir" "$cache" "$@"
}

clean_root_pristine() {  # clean_root_pristine CACHE
  local cache="$1" tarball="$1/bookworm-minbase.tar" mirror tmp
  [ -f "$tarball" ] && return 0
  mirror="$(clean_root_mirror)" || return 1
  mkdir -p "$cache/debootstrap" "$cache/archives/partial"
  tmp="$(mktemp -d "$cache/new-root.XXXXXX")"
  chmod 0755 "$tmp"   # a root's / is readable by all (apt's download user included)
  echo "clean root: debootstrap --variant=minbase bookworm from the machine's apt source"
  if ! debootstrap --variant=minbase --cache-dir="$cache/debootstrap" bookworm "$tmp" "$mirror" \
      >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log"
    clean_root_remove "$tmp"
    echo "clean root: debootstrap failed (log: $cache/debootstrap.log)" >&2
    return 1
  fi
  clean_root_copy_sources "$tmp"
  # Packages are never deleted after installing: the cache's folder keeps them for the next run.
  echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$tmp/etc/apt/apt.conf.d/90keep-downloads"
  echo 'APT::Sandbox::User "root";' >"$tmp/etc/apt/apt.conf.d/90download-as-root"
  # jackd2 asks whether to allow realtime scheduling; the answer is known up front.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | chroot "$tmp" debconf-set-selections
  clean_root_run "$tmp" "$cache" apt-get update -qq || { clean_root_remove "$tmp"; return 1; }
  rm -rf "$tmp/var/cache/apt/archives"/*.deb
  # Nothing may be mounted in it now (debootstrap mounts /proc while it works); --one-file-system
  # keeps the archive to the root's own files all the same.
  [ -z "$(clean_root_mounted_under "$tmp")" ] || { echo "clean root: something is still mounted in $tmp" >&2; return 1; }
  tar -C "$tmp" --numeric-owner --one-file-system -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
  clean_root_remove "$tmp"
  echo "clean root: pristine root kept in $tarball ($(du -h "$tarball" | cut -f1))"
}

clean_root_unpack() {  # clean_root_unpack CACHE DIR
  mkdir -p "$2"
  tar -C "$2" --numeric-owner -xf "$1/bookworm-minbase.tar"
  chmod 0755 "$2"
  # apt downloads as root here: the cache's folder of packages, mounted in from outside, belongs
  # to the machine's root, not to the root's own download user.
  echo 'APT::Sandbox::User "root";' >"$2/etc/apt/apt.conf.d/90download-as-root"
}
