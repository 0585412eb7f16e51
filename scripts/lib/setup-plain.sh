# A minimal root as debootstrap leaves it, with the package lists current.
set -euo pipefail
apt-get update -q
