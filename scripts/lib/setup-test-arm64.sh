# Adds to the cross-build root what building and running the whole test suite
# for arm64 needs: the arm64 development libraries of scripts/packages.txt,
# and the amd64 tools of scripts/test-packages.txt (the tests drive the arm64
# program from amd64 Python, X server and buses). Clang is for the fuzz
# targets only, which stay native.
set -euo pipefail
wanted=()
for list in packages.txt test-packages.txt; do
  while read -r p; do
    case $p in
      clang | libclang-rt-*) ;;
      lib*-dev) wanted+=("$p:arm64") ;;
      *) wanted+=("$p") ;;
    esac
  done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "/src/scripts/$list")
done
apt-get install -y -q --no-install-recommends "${wanted[@]}"
