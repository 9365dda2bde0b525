#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan in build-fuzz/ and runs each
# for the given time:  scripts/fuzz.sh SECONDS [TARGET ...]   (./test.sh --fuzz does the same)
#   TARGET      target names (tests/fuzz/fuzz_NAME.cpp); all of them when none is given
#   FUZZ_JOBS   how many targets run at once (default 1)
# Each target starts from its seed corpus (tests/fuzz/make_seeds.py) plus what earlier runs
# found (build-fuzz/fuzz-corpus/NAME); a crash, a failed check or a hang is kept under
# tests/fuzz/crashes/NAME/, where the replayer of the normal build runs it from then on.
# Logs: fuzz-logs/NAME.log. At the end one line per target: executions, exec/s, coverage.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS [TARGET ...]}
shift
jobs=${FUZZ_JOBS:-1}
build="$here/build-fuzz"
logs="$here/fuzz-logs"

"$here/scripts/install-deps.sh" --fuzz
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVAN_SANITIZER=fuzzer
fi
cmake --build "$build" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$here"/tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

python3 "$here/tests/fuzz/make_seeds.py" "$build/fuzz-seeds"
mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export KORVAN_DATA_DIR="$here/data"

run_one() {
  local name=$1
  local crashes="$here/tests/fuzz/crashes/$name"
  mkdir -p "$build/fuzz-corpus/$name" "$crashes"
  nice -n 10 "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=1024 \
    -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$build/fuzz-corpus/$name" "$build/fuzz-seeds/$name" >"$logs/$name.log" 2>&1 || true
}

for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  echo "fuzzing $name for ${seconds}s (log: $logs/$name.log)"
  run_one "$name" &
done
wait

printf '%-12s %12s %8s %6s %7s %7s  %s\n' target executions exec/s cov ft corpus result
for name in "${targets[@]}"; do
  log="$logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: ' | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(find "$build/fuzz-corpus/$name" -type f | wc -l)
  result=ok
  if grep -qE '^==[0-9]+==ERROR|^SUMMARY: |check failed|ALARM: working on the last Unit' "$log"; then
    result="FOUND: $(grep -E 'Test unit written to' "$log" | tail -1 | sed 's/.*written to //')"
  fi
  printf '%-12s %12s %8s %6s %7s %7s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$result"
done
