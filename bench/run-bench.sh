#!/usr/bin/env bash
# The rebuild benchmark: bench/run-bench.sh <build dir> [--sizes 20000,200000]
# Prints seconds, rows per second, peak memory and the ratio to an
# INSERT ... SELECT baseline for each company size (see rebuild_bench.py).
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
shift || true
exec python3 "$(dirname "$0")/rebuild_bench.py" "$BUILD" "$@"
