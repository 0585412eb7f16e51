# An amd64 root that cross-builds the package for arm64: the cross compiler,
# the package tools and the arm64 build dependencies of debian/control. The
# host's own apt architectures stay as they are: arm64 is added here only.
set -euo pipefail
dpkg --add-architecture arm64
apt-get update -q
apt-get install -y -q --no-install-recommends crossbuild-essential-arm64 dpkg-dev debhelper \
  fakeroot equivs cmake pkg-config

# libgtkmm-4.0-dev:arm64 needs gobject-introspection:arm64 (through
# libgirepository1.0-dev), which cannot be installed beside the amd64 python3
# and build tools. Nothing here runs it, so an empty stand-in of the same
# version, made with equivs, satisfies the dependency.
version=$(apt-cache show --no-all-versions gobject-introspection:arm64 | sed -n 's/^Version: //p')
work=$(mktemp -d)
cat >"$work/gobject-introspection" <<CONTROL
Package: gobject-introspection
Version: $version
Architecture: arm64
Description: empty stand-in for gobject-introspection in cross builds
 Satisfies the dependency of the arm64 GIR development packages.
CONTROL
(cd "$work" && equivs-build --arch arm64 gobject-introspection)
apt-get install -y -q "$work"/gobject-introspection_*_arm64.deb
rm -rf "$work"

apt-get build-dep -y -q --no-install-recommends -a arm64 /src
