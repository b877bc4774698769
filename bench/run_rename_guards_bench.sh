#!/usr/bin/env bash
# How close a move by rename ("UseMoveFile") can come to mv: the moving rule,
# mv, and three bounds without any of the rule's own work (bench_rename_guards):
# a bare rename loop, the system calls of the rule's guards per file on one
# thread, and the same with the renames on a second thread. Files on one file
# system; interleaved runs, medians, ratios of mv's time over each.
#
#   bench/run_rename_guards_bench.sh
#
# Settings (environment):
#   BENCH_DISK   a folder on the disk                 default /var/tmp
#   COUNT, SIZE  the files moved per run              default 10000 of 4096 bytes
#   RUNS         interleaved runs; the median is shown   default 7
#   BENCH_GUARDS bench_rename_guards                  default build/release/bench/bench_rename_guards
#   BENCH_RULE   bench_rule_move                      default build/release/bench/bench_rule_move
#   BENCH_BIN    bench_file_transfer (makes the data)  default build/release/bench/bench_file_transfer
#
# The rule's time is its own (from its first scan until its log is written),
# as run_transfer_bench.sh's "rule" column; the bounds' times leave out the
# listing of the folder; mv's is its process whole. Every run starts from
# freshly made files with the page cache flushed (sync).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root=$bench_root
disk=${BENCH_DISK:-/var/tmp}
count=${COUNT:-10000}
size=${SIZE:-4096}
runs=${RUNS:-7}
guards=${BENCH_GUARDS:-$root/build/release/bench/bench_rename_guards}
rule=${BENCH_RULE:-$root/build/release/bench/bench_rule_move}
maker=${BENCH_BIN:-$root/build/release/bench/bench_file_transfer}
bench_build "$guards" bench_rename_guards
bench_build "$rule" bench_rule_move
bench_build "$maker" bench_file_transfer

work=$(mktemp -d "$disk/travesko-guards.XXXXXX")
trap 'rm -rf "$work"' EXIT
tools=(rule mv rename guarded overlapped)
declare -A times=()

# one <tool>: the seconds one move of fresh data takes.
one() {
    local tool=$1 src=$work/src dst=$work/dst start end out
    rm -rf "$src" "$dst" "$work/settings"
    mkdir -p "$dst" "$work/settings"
    "$maker" make "$src" "$count" "$size"
    sync
    case $tool in
    mv)
        start=$(date +%s.%N)
        find "$src" -mindepth 1 -maxdepth 1 -type f -exec mv -t "$dst" -- {} +
        end=$(date +%s.%N)
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
        ;;
    rule)
        out=$("$rule" "$src" "$dst" "$work/settings" Input.UseMoveFile=1 Common.Logging=1 Common.LogLevel=1)
        awk '{ print $2 }' <<<"$out"
        ;;
    *)
        out=$("$guards" "$tool" "$src" "$dst")
        awk '{ print $3 }' <<<"$out"
        ;;
    esac
    local moved; moved=$(find "$dst" -type f | wc -l)
    [[ $moved -eq $count ]] || { echo "$tool moved $moved of $count files" >&2; exit 1; }
}

echo "$count files of $size bytes on $(df --output=fstype "$disk" | tail -1) ($disk), median of $runs interleaved runs"
for run in $(seq "$runs"); do
    # Each round starts one tool later.
    for i in "${!tools[@]}"; do
        tool=${tools[$(((i + run - 1) % ${#tools[@]}))]}
        times[$tool]+="$(one "$tool") "
    done
done
mv_median=$(tr ' ' '\n' <<<"${times[mv]}" | median)
printf '  %-12s %8s %9s\n' tool "time s" "mv/tool"
for tool in "${tools[@]}"; do
    m=$(tr ' ' '\n' <<<"${times[$tool]}" | median)
    printf '  %-12s %8.3f %9.2f\n' "$tool" "$m" "$(echo "$mv_median / $m" | bc -l)"
done
echo "rule: the moving rule with UseMoveFile; rename: renameat alone; guarded: the rule's system calls per file,"
echo "one thread; overlapped: the same with the renames on a second thread. Above 1: faster than mv."
