#!/usr/bin/env bash
# Runs every fuzz target built in BUILD/fuzz for SECONDS each, JOBS at a
# time: `run.sh BUILD SECONDS [JOBS] [NAME...]`. A target starts from its
# seeds (tests/fuzz/corpus/<name>/, never written) and a work corpus under
# BUILD/fuzz-corpus/<name>/ kept between runs. A finding (crash, failed
# property, leak, timeout, memory blow-up) fails the run and prints the
# reproducer's path; `BUILD/fuzz/<name>_fuzz PATH` replays it.
# FUZZ_REPLAY="name ..." runs those targets over their seeds only, without
# mutation (CI does so for the symbolizer, whose outside DWARF reader still
# hangs on rare mutated inputs; `make fuzz` mutates it like the others).
set -uo pipefail
build=${1:?usage: run.sh BUILD SECONDS [JOBS] [NAME...]}
seconds=${2:-60}
jobs=${3:-1}
shift $(( $# < 3 ? $# : 3 ))
src=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$src"/*_fuzz.cpp; do n=$(basename "$f" .cpp); names+=("${n%_fuzz}"); done
fi
logs=$build/fuzz-logs
mkdir -p "$logs"

run_one() {  # $1 = name; prints one summary line, returns non-zero on a finding
  local name=$1 bin=$build/fuzz/$1_fuzz work=$build/fuzz-corpus/$1
  local artifacts=$build/fuzz-artifacts/$1 log=$logs/$1.log
  [ -x "$bin" ] || { echo "fuzz $name: $bin is not built"; return 1; }
  mkdir -p "$work" "$artifacts"
  local seeds=()
  [ -d "$src/corpus/$name" ] && seeds=("$src/corpus/$name")
  if [[ " ${FUZZ_REPLAY:-} " == *" $name "* ]]; then
    "$bin" -runs=0 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${seeds[@]}" >"$log" 2>&1
  else
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" "${seeds[@]}" >"$log" 2>&1
  fi
  local rc=$?
  local execs rate
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ $rc -ne 0 ]; then
    local repro
    repro=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    echo "fuzz $name: FINDING (exit $rc) after ${execs:-?} runs; reproducer: ${repro:-none written}; log: $log"
    grep -m 20 -E 'ERROR|runtime error|FAILED|panicked|Assertion|==[0-9]+==' "$log" | sed 's/^/  /'
    return 1
  fi
  if [[ " ${FUZZ_REPLAY:-} " == *" $name "* ]]; then
    echo "fuzz $name: ok, its ${execs:-?} seeds replayed"
  else
    echo "fuzz $name: ok, ${execs:-?} runs in ${seconds}s (${rate:-?}/s)"
  fi
}

status=0
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
[ $status -eq 0 ] && echo "fuzz: ${#names[@]} targets, no finding" || echo "fuzz: FAILED"
exit $status
