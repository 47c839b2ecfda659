#!/bin/sh
# Runs every fuzz target of a build for a given time, each on a copy of its seed
# corpus (fuzz/corpus/<target>/, which stays as committed), and prints one line
# of figures per target. Exit status 1 when any target found a fault; its
# reproducer is kept under <build>/fuzz/findings/<target>/.
#   fuzz/run-fuzz.sh BUILD_FOLDER [SECONDS_PER_TARGET]
set -u
build=${1:?usage: run-fuzz.sh BUILD_FOLDER [SECONDS_PER_TARGET]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for binary in "$build"/fuzz/bin/fuzz_*; do
  name=$(basename "$binary")
  target=${name#fuzz_}
  work="$build/fuzz/work/$target"
  findings="$build/fuzz/findings/$target"
  mkdir -p "$work" "$findings"
  log="$build/fuzz/$target.log"
  # Leak checks stay on; a target runs one input at a time in this process.
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$here/corpus/$target" >"$log" 2>&1
  result=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  corpus=$(ls "$work" | wc -l)
  if [ "$result" -eq 0 ]; then
    echo "$target: ${runs:-?} runs (${speed:-?}/s), ${coverage:-cov: ?}, corpus $corpus, no fault"
  else
    echo "$target: FAULT after ${runs:-?} runs; see $log and $findings/"
    status=1
  fi
done
exit $status
