# shellcheck shell=bash
# The one arm64 build that scripts/package arm64 and scripts/test-arm64 share:
# the Debian package, cross-built in the cross-arm64 root without running its
# tests, and its build tree, which holds the whole project, tests included.
# The package step takes the .deb from it, the test step runs the tree's
# tests under qemu. Made once for the tree's contents: a second call over
# the same files finds it.
#
# Sourced after roots.sh; defines orvik_arm64_build.

# orvik_arm64_build SRC DIR: the build of the project at SRC in DIR. Sets
# orvik_arm64_tree to the build tree as the roots see it (DIR is at /build).
orvik_arm64_build() {
  local src=$1 dir=$2 lock key
  orvik_cross_root
  orvik_arm64_tree=/build/src/obj-aarch64-linux-gnu
  mkdir -p "$dir"
  exec {lock}>"$dir/.lock"
  flock "$lock"
  rm -rf "$dir/src.new"
  orvik_copy_tree "$src" "$dir/src.new"
  # The files with their modes and contents, and the root they build in.
  key=$({
    echo "$orvik_root_dir"
    cd "$dir/src.new" && find . \( -type f -o -type l \) -printf '%m %p %l\n' | LC_ALL=C sort
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
  } | sha256sum | cut -c1-16)
  if [ -f "$dir/built" ] && [ "$(cat "$dir/built")" = "$key" ]; then
    rm -rf "$dir/src.new"
    echo "arm64 build: up to date in $dir (tree $key)"
    exec {lock}>&-
    return
  fi
  rm -rf "$dir/src" "$dir/built" "$dir"/orvik-network-manager*_arm64.*
  mv "$dir/src.new" "$dir/src"
  local start=$SECONDS jobs
  jobs=${orvik_jobs:-${ORVIK_JOBS:-$(nproc)}}
  orvik_enter "$orvik_root_dir" --bind "$dir" /build -- \
    sh -c "cd /build/src && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -a arm64 -Pcross,nocheck -b -us -uc -j$jobs" ||
    { exec {lock}>&-; return 1; }
  echo "$key" >"$dir/built"
  echo "arm64 build: $((SECONDS - start)) s, in $dir (tree $key)"
  exec {lock}>&-
}
