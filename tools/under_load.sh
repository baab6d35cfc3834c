#!/usr/bin/env bash
# Runs tools/run_all_tests.sh again and again on a starved machine, to show
# that no test needs the machine to be fast:
#
#   tools/under_load.sh two-cores|busy [RUNS] [-- RUN_ALL_TESTS-ARGUMENT ...]
#
#   two-cores  every run confined to cores 0 and 1 (taskset -c 0,1)
#   busy       one busy loop per core beside every run, started here and
#              ended here (by their process numbers) when the run is over
#
# RUNS (default 3) runs one after the other, each logged to
# build-load/MODE-N.log; stops at the first that fails. Prints each run's
# time and result.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
[ "${1:-}" != "--" ] || shift
case "$mode" in
  two-cores | busy) ;;
  *) echo "usage: tools/under_load.sh two-cores|busy [RUNS] [-- ARGUMENT ...]" >&2; exit 2 ;;
esac
mkdir -p build-load
loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${loops[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  loops=()
}
trap stop_loops EXIT
for n in $(seq 1 "$runs"); do
  log=build-load/$mode-$n.log
  start=$SECONDS
  status=0
  if [ "$mode" = two-cores ]; then
    taskset -c 0,1 tools/run_all_tests.sh "$@" >"$log" 2>&1 || status=$?
  else
    for _ in $(seq 1 "$(nproc)"); do
      (while :; do :; done) &
      loops+=("$!")
    done
    tools/run_all_tests.sh "$@" >"$log" 2>&1 || status=$?
    stop_loops
  fi
  echo "$mode run $n: status $status, $((SECONDS - start)) s ($log)"
  if [ "$status" != 0 ]; then
    grep -E "FAIL|Failed|\*\*\*" "$log" | tail -20
    exit 1
  fi
done
