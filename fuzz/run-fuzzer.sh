#!/usr/bin/env bash
# run-fuzzer.sh <fuzzer binary> <seconds> <seed corpus dir> <work dir>
# Runs one libFuzzer target for a bounded time: new inputs go to <work dir>/corpus (the committed
# seeds stay as they are), findings to <work dir>/findings. Exits non-zero on a finding.
set -euo pipefail
binary=$1 seconds=$2 seeds=$3 work=$4
mkdir -p "$work/corpus" "$work/findings"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "$seeds"
