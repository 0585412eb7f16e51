#!/usr/bin/env bash
# Runs one fuzz target for ORVIK_FUZZ_SECONDS (default 10) over seeds made
# from the sample profiles and the default templates, keeping the grown corpus
# and any crash inputs under WORK_DIR. With ORVIK_FUZZ_JOBS above 1 that many
# worker processes share the corpus (libFuzzer's fork mode): an input of the
# keyfile targets costs a few dozen file system calls, so depth comes from
# processes.
# usage: run-fuzzer.sh FUZZER SOURCE_DIR WORK_DIR
set -euo pipefail
fuzzer=$1
src=$2
work=$3
seconds=${ORVIK_FUZZ_SECONDS:-10}
name=$(basename "$fuzzer")
corpus=$work/corpus/$name
artifacts=$work/artifacts/$name
mkdir -p "$corpus" "$artifacts"
# The engine syncs every file it writes: scratch files on tmpfs keep that cheap.
if [ -z "${ORVIK_FUZZ_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  ORVIK_FUZZ_TMPDIR=/dev/shm
fi
scratch=$(mktemp -d "${ORVIK_FUZZ_TMPDIR:-${TMPDIR:-/tmp}}/orvik-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
seeds=$scratch/seeds
mkdir "$seeds"

profiles=()
if [ -d "$src/examples" ]; then
  while IFS= read -r -d '' f; do profiles+=("$f"); done \
    < <(find "$src/examples" -type f -size -64k -print0)
fi
printf '[connection]\nid=new_ethernet_connection\ntype=ethernet\nautoconnect-priority=-999\ninterface-name=eth0\n\n[ethernet]\n\n[ipv4]\nmethod=auto\n\n[ipv6]\naddr-gen-mode=stable-privacy\nmethod=auto\n\n[proxy]' >"$seeds/ethernet.template"
printf '[connection]\nid=new_wifi_connection\ntype=wifi\ninterface-name=wlan0\n[wifi]\nssid=my_new_wifi\n[ipv4]\nmethod=auto\n[proxy]' >"$seeds/wifi.template"
profiles+=("$seeds/ethernet.template" "$seeds/wifi.template")

i=0
seed() { # section key value-or-default file
  i=$((i + 1))
  { printf '%s\0%s\0%s\0' "$1" "$2" "$3"; cat "$4"; } >"$seeds/seed-$i"
}
case "$name" in
  fuzz_keyfile_read | fuzz_keyfile_write)
    for f in "${profiles[@]}"; do
      seed connection id Hotspot "$f"
      seed connection type unknown "$f"
      seed ipv4 address1 '192.168.1.50/24,192.168.1.1' "$f"
      seed ipv4 dns '8.8.8.8;8.8.4.4' "$f"
      seed wifi channel 6 "$f"
      seed wifi ssid 'Field AP ' "$f"
      seed wifi-security group 'ccmp;' "$f"
      seed wifi-security psk 'say "hi"' "$f"
      seed connection permissions 'user:orvik:;' "$f"
      seed proxy method auto "$f"
    done
    ;;
  fuzz_notation)
    for t in 192.168.1.50 ' 10 . 0 . 0 . 7 ' 010.001.000.255 1.2.3.4. 1.2.3.4.. 1..3.4 \
      255.255.255.0 255.0.255.0 0.0.0.0 ' 24 ' 33 99999999999 '192.168.1.50/24,192.168.1.1' \
      '10.42.0.1/24' '10.42.0.1,x/24' '1.2.3.4/040,5.6.7.8 '; do
      i=$((i + 1))
      printf '%s' "$t" >"$seeds/seed-$i"
    done
    ;;
esac

jobs=${ORVIK_FUZZ_JOBS:-1}
workers=()
if [ "$jobs" -gt 1 ]; then
  workers=(-fork="$jobs")
fi
echo "$name: ${seconds}s, $jobs worker(s), from $(ls "$seeds" | wc -l) seeds and $(ls "$corpus" | wc -l) corpus entries"
TMPDIR=$scratch "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  "${workers[@]}" -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$seeds"
