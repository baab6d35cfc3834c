#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, under the address
# and undefined-behaviour sanitizers, in build-fuzz/, and runs them all at
# once for SECONDS seconds each. A target starts from its seeds
# (tests/fuzz/corpus/TARGET, only read) and its working corpus
# (build-fuzz/corpus/TARGET, which keeps what earlier runs found).
#
#   tools/fuzz.sh [--or-skip] [--workers N] SECONDS [TARGET...]
#
# Prints, per target, the executions done and libFuzzer's coverage (cov:
# code edges reached, ft: features), and exits non-zero when a target found
# anything; the input that shows it is kept in build-fuzz/findings/, and
# running the target on that file alone repeats it:
#   build-fuzz/tests/fuzz/run_update_fuzz build-fuzz/findings/run_update-crash-...
#
# --workers N  N processes per target sharing its working corpus (default 1)
# --or-skip    without clang++ or its libFuzzer, say so and exit 0, a skip that
#              fails where skips fail (tests/helpers/skips.py)
set -euo pipefail
cd "$(dirname "$0")/.."

or_skip=0
workers=1
while [ $# -gt 0 ]; do
  case "$1" in
    --or-skip) or_skip=1; shift ;;
    --workers) workers=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh [--or-skip] [--workers N] SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(line_input number_text run_update)

# The longest input each target is given: room for the longest line (and one
# more) in init.dvx, some hundred records in a mailbox, four bytes of a number.
max_len() {
  case "$1" in
    line_input) echo 40000 ;;
    run_update) echo 65536 ;;
    number_text) echo 4 ;;
  esac
}

out=build-fuzz
mkdir -p "$out"
probe="$out/libfuzzer_probe"
if ! command -v clang++ >/dev/null 2>&1 ||
  ! printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' |
  clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$probe" >/dev/null 2>&1; then
  if [ $or_skip = 1 ]; then
    # A skip like any other: where skips fail (DVXKU_NO_SKIPS=1), this one does.
    python3 -m tests.helpers.skips skip lane:fuzz "no clang++ with libFuzzer (apt-get install clang)"
    exit
  fi
  echo "tools/fuzz.sh: needs clang++ with libFuzzer (apt-get install clang)" >&2
  exit 1
fi
rm -f "$probe"

echo "== fuzzing: ${targets[*]}, ${seconds} s each, $workers worker(s) per target"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 6 ] || jobs=6
# The preset fuzz of CMakePresets.json: clang++, RelWithDebInfo, in build-fuzz.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" --target "${targets[@]/%/_fuzz}" >/dev/null

mkdir -p "$out/findings" "$out/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  for w in $(seq 1 "$workers"); do
    "$out/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
      -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$out/findings/$t-" \
      "$out/corpus/$t" "tests/fuzz/corpus/$t" >"$out/logs/$t-$w.log" 2>&1 &
    pids+=("$!:$t:$w")
  done
done

failed=0
for entry in "${pids[@]}"; do
  IFS=: read -r pid t w <<<"$entry"
  if ! wait "$pid"; then
    failed=1
    echo "FINDING in $t (worker $w): see $out/logs/$t-$w.log"
    grep -E "^(==[0-9]+== ERROR|SUMMARY|${t}_fuzz:|  [^ #]|Test unit written)" \
      "$out/logs/$t-$w.log" | head -20 || true
  fi
done

for t in "${targets[@]}"; do
  execs=0
  cov=0
  ft=0
  corp=0
  for w in $(seq 1 "$workers"); do
    log="$out/logs/$t-$w.log"
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    execs=$((execs + ${n:-0}))
    last=$(grep -E '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
    c=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
    f=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    k=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
    [ "${c:-0}" -le "$cov" ] || cov=$c
    [ "${f:-0}" -le "$ft" ] || ft=$f
    [ "${k:-0}" -le "$corp" ] || corp=$k
  done
  echo "$t: $execs executions, cov $cov, ft $ft, corpus $corp inputs"
done
exit $failed
