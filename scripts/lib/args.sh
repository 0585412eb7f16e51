# Sourced by each script in scripts/ before it does anything else: its
# answer to --help and to an argument it does not take, and the jobs every
# build and test step runs (ORVIK_JOBS). The script sets orvik_usage first.
orvik_script="scripts/$(basename "$0")"

# The usage on standard output, status 0.
orvik_help() {
  printf '%s\n' "$orvik_usage"
  exit 0
}

# [WHY]: why (one line, when given) and the usage on standard error, status 2.
orvik_refuse() {
  if [ $# -gt 0 ]; then
    printf '%s: %s\n' "$orvik_script" "$1" >&2
  fi
  printf '%s\n' "$orvik_usage" >&2
  exit 2
}

# OPTION REMAINING: refuses OPTION when no value follows it (REMAINING is
# the count of arguments from OPTION on), or when the value is another option.
orvik_need_value() {
  if [ "$2" -lt 2 ] || [[ ${3:-} == -* ]]; then
    orvik_refuse "$1 needs a value"
  fi
}

# How many jobs a build or test step runs: ORVIK_JOBS, default the cores.
orvik_jobs=${ORVIK_JOBS:-$(nproc)}
case $orvik_jobs in
  '' | *[!0-9]* | 0) orvik_refuse "ORVIK_JOBS must be a number of jobs (1 or more), not '$orvik_jobs'" ;;
esac
