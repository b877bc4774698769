#!/usr/bin/env bash
# The processor time an idle copying rule with a file memory costs: the rule
# copies COUNT files once, then scans again and again with nothing new to do
# (every file remembered, as after a soak drained), as the common cycle would
# start it once a second. Prints the milliseconds of processor time (user and
# system) per idle scan and what that is of one core at a 1 s cycle, the
# median of RUNS runs.
#
#   bench/run_idle_memory_bench.sh
#
# Settings (environment):
#   BENCH_DIR    where the files lie                 default /dev/shm
#   BENCH_RULE   the rule's helper program           default build/release/bench/bench_rule_move
#   COUNT        remembered files                    default 25000
#   SCANS        idle scans timed per run            default 20
#   RUNS         runs; the median is shown           default 3
#
# The rule logs at level 1 (no step lines), as a running rule does by default.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

rule_bin=${BENCH_RULE:-$bench_root/build/release/bench/bench_rule_move}
count=${COUNT:-25000}
scans=${SCANS:-20}
runs=${RUNS:-3}
bench_build "$rule_bin" bench_rule_move
bench_setup travesko-idlebench

mkdir -p "$work/src"
for ((i = 0; i < count; ++i)); do printf 'file %d\n' "$i" >"$work/src/f$i.txt"; done

ms=()
share=()
for ((run = 1; run <= runs; ++run)); do
    rm -rf "$work/dst" "$work/settings"
    read -r _ files n per core < <(BENCH_IDLE=$scans "$rule_bin" "$work/src" "$work/dst" "$work/settings" \
        Input.VidaDi2Function=1 Input.FileMem=1)
    ms+=("$per")
    share+=("$core")
done
printf 'idle copy rule, %d remembered files, %d scans x %d runs: %s ms per scan, %s %% of a core at a 1 s cycle\n' \
    "$count" "$scans" "$runs" "$(printf '%s\n' "${ms[@]}" | median)" "$(printf '%s\n' "${share[@]}" | median)"
