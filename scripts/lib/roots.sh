# shellcheck shell=bash
# Minimal Debian 12 roots for scripts/package and scripts/test-arm64. Each is
# made once with debootstrap (variant minbase) from this machine's Debian
# mirror, set up by a script, and cached; a run enters it through a
# throw-away overlay, so every run starts from the same fresh root and the
# host's own apt architectures, binfmt handlers and mounts are never touched.
# A run works on a copy of the cached root (an overlay would do, but dpkg
# renames directories, which an overlay in a user namespace refuses).
#
# Sourced; defines orvik_root, orvik_enter and orvik_copy_tree, and the roots
# the scripts use: orvik_plain_root, orvik_cross_root and orvik_test_root.

orvik_suite=bookworm
orvik_cache=${ORVIK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvik}
orvik_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The URI this machine's apt uses for a suite (one-line or deb822 sources).
orvik_mirror() {
  local suite=$1 fallback=$2 uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v s="$suite" '$1 == "deb" { for (i = 2; i < NF; i++) if ($i ~ /^[a-z]+:/ && $(i + 1) == s) { print $i; exit } }')
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk -v s="$suite" 'BEGIN { RS = "" } {
        u = ""; hit = 0
        n = split($0, line, "\n")
        for (i = 1; i <= n; i++) {
          if (line[i] ~ /^URIs:/) { split(line[i], f, " "); u = f[2] }
          if (line[i] ~ /^Suites:/) { m = split(line[i], f, " "); for (j = 2; j <= m; j++) if (f[j] == s) hit = 1 }
        }
        if (hit && u != "") { print u; exit }
      }')
  fi
  echo "${uri:-$fallback}"
}

orvik_sources() {
  local main security
  main=$(orvik_mirror "$orvik_suite" http://deb.debian.org/debian)
  security=$(orvik_mirror "$orvik_suite-security" http://deb.debian.org/debian-security)
  printf 'deb %s %s main\n' "$main" "$orvik_suite" "$main" "$orvik_suite-updates" \
    "$security" "$orvik_suite-security"
}

# orvik_copy_tree SRC DEST: copies the project's files from SRC to DEST. In a
# git work tree with git at hand, those git tracks and the new ones it does
# not ignore; in any other copy (an unpacked tarball, a clone without git),
# every file but .git and what .gitignore names.
orvik_copy_tree() {
  local src=$1 dest=$2
  mkdir -p "$dest"
  if command -v git >/dev/null &&
    [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
    git -C "$src" ls-files -z --cached --others --exclude-standard |
      tar -cf - -C "$src" --null --no-recursion -T - | tar -xf - -C "$dest"
    return
  fi
  # .gitignore's forms here: "/name" at the top only, "name" anywhere; a
  # trailing "/" (directories only) is taken as any file of that name.
  local prune=(-path ./.git) line
  if [ -r "$src/.gitignore" ]; then
    while IFS= read -r line; do
      line=${line%/}
      case $line in
        '' | '#'* | '!'*) ;;
        /*) prune+=(-o -path ".$line") ;;
        *) prune+=(-o -name "$line") ;;
      esac
    done <"$src/.gitignore"
  fi
  (cd "$src" && find . \( "${prune[@]}" \) -prune -o \( -type f -o -type l \) -print0) |
    tar -cf - -C "$src" --null --no-recursion -T - | tar -xf - -C "$dest"
}

# orvik_ns CMD...: runs CMD as root in a new user, mount and PID namespace
# whose user ids map one to one onto the host's. It gets a binfmt_misc of its
# own (scripts/lib/in-root registers qemu there), which needs Linux 6.7.
orvik_ns() {
  local fifo pid
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/orvik-ns-XXXXXX")
  mkfifo "$fifo"
  unshare --user --mount --pid --fork --kill-child -- \
    bash -c 'read -r _ <"$0"; rm -f "$0"; exec "$@"' "$fifo" "$@" &
  pid=$!
  while [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null)" = "$(readlink /proc/self/ns/user)" ]; do
    sleep 0.05
  done
  echo "0 0 4294967295" >"/proc/$pid/uid_map"
  echo "0 0 4294967295" >"/proc/$pid/gid_map"
  echo go >"$fifo"
  # The namespace's first process takes every other one with it; a parent
  # death signal does not survive its exec, so end it by hand.
  trap 'kill -KILL $(cat "/proc/'"$pid"'/task/'"$pid"'/children" 2>/dev/null) 2>/dev/null' INT TERM
  local status=0
  wait "$pid" || status=$?
  trap - INT TERM
  return "$status"
}

# Downloaded packages are kept per kind of root, so that two scripts running
# at once do not wait for each other's apt.
orvik_apt_cache() {
  echo "$orvik_cache/apt-archives/$(basename "${1%-*}")"
}

# orvik_enter ROOT [in-root options] -- CMD...: CMD inside a fresh copy of
# the cached ROOT (see scripts/lib/in-root), removed afterwards.
orvik_enter() {
  local root=$1 scratch status=0
  shift
  set -- --apt-cache "$(orvik_apt_cache "$root")" "$@"
  mkdir -p "$orvik_cache/scratch"
  scratch=$(mktemp -d "$orvik_cache/scratch/run-XXXXXX")
  cp -a --reflink=auto "$root" "$scratch/root"
  # The namespace, and with it every mount into the copy, is gone once
  # orvik_ns returns: only then is the copy safe to remove.
  orvik_ns "$orvik_lib/in-root" "$scratch/root" "$@" || status=$?
  rm -rf "$scratch"
  return "$status"
}

# orvik_root NAME ARCH PARENT SETUP [FILE...]: sets orvik_root_dir to the
# directory of the cached root NAME. Made on first use: from PARENT (another
# cached root) or, when PARENT is empty, by debootstrap; then SETUP (a script,
# run inside with the project at /src) adds what the root is for. SETUP and the FILEs it
# reads make up the cache key, so a change to them makes a new root.
orvik_root() {
  local name=$1 arch=$2 parent=$3 setup=$4
  shift 4
  local key dir tmp
  key=$({ echo "$arch $parent"; orvik_sources; cat "$setup" "$@"; } | sha256sum | cut -c1-12)
  dir=$orvik_cache/roots/$name-$arch-$key
  orvik_root_dir=$dir
  if [ -d "$dir" ]; then
    return
  fi
  mkdir -p "$orvik_cache/roots" "$orvik_cache/debootstrap"
  # One maker at a time; whoever waited finds the root made.
  local lock
  exec {lock}>"$orvik_cache/roots/$name-$arch.lock"
  flock "$lock"
  if [ -d "$dir" ]; then
    exec {lock}>&-
    return
  fi
  # Roots made from older setups are of no more use.
  find "$orvik_cache/roots" -mindepth 1 -maxdepth 1 -name "$name-$arch-*" -exec rm -rf {} +
  tmp=$dir.tmp
  rm -rf "$tmp"
  echo "Making the $name root ($arch) in $dir" >&2
  if [ -z "$parent" ]; then
    # The first stage makes device nodes, which only the host's root may do;
    # the second runs the root's own programs (under qemu for arm64).
    unshare --mount --fork -- debootstrap --variant=minbase --foreign --arch="$arch" \
      --cache-dir="$orvik_cache/debootstrap" "$orvik_suite" "$tmp" \
      "$(orvik_mirror "$orvik_suite" http://deb.debian.org/debian)" >&2 || return 1
    # container=lxc: the devices exist already, and the mknod check of an
    # unprivileged namespace would fail.
    orvik_ns "$orvik_lib/in-root" "$tmp" --chroot -- \
      /usr/bin/env container=lxc /debootstrap/debootstrap --second-stage >&2 || return 1
    orvik_sources >"$tmp/etc/apt/sources.list"
  else
    cp -a "$parent" "$tmp"
  fi
  orvik_ns "$orvik_lib/in-root" "$tmp" --apt-cache "$(orvik_apt_cache "$dir")" \
    --bind "$(dirname "$setup")" /run/setup -- bash "/run/setup/$(basename "$setup")" >&2 || return 1
  mv "$tmp" "$dir"
  exec {lock}>&-
}

# The roots the scripts use, by what they are for; each sets orvik_root_dir.
orvik_src=$(cd "$orvik_lib/../.." && pwd)
# As debootstrap leaves it: the package's install check (ARCH, run under qemu
# for arm64).
orvik_plain_root() {
  orvik_root plain "$1" "" "$orvik_src/scripts/lib/setup-plain.sh"
}
# Cross-builds the package for arm64.
orvik_cross_root() {
  orvik_root cross-arm64 "$(dpkg --print-architecture)" "" "$orvik_src/scripts/lib/setup-cross-arm64.sh" \
    "$orvik_src/debian/control"
}
# The cross root with what running the arm64 test suite needs.
orvik_test_root() {
  orvik_cross_root
  orvik_root test-arm64 "$(dpkg --print-architecture)" "$orvik_root_dir" \
    "$orvik_src/scripts/lib/setup-test-arm64.sh" "$orvik_src/scripts/packages.txt" \
    "$orvik_src/scripts/test-packages.txt"
}
