#!/usr/bin/env bash
# Copies many small files with one copying rule that keeps a file memory
# (every copied file remembered, so a later scan does not copy it again),
# with the same rule without the memory, and with rsync, on one file system,
# and prints the median times and their ratios. The tools take turns run by
# run (interleaved), so a change of the machine's load falls on all of them.
#
#   bench/run_copy_memory_bench.sh
#
# Settings (environment):
#   BENCH_DISK   a folder on the disk                 default /var/tmp
#   BENCH_BIN    the layer's helper program (makes    default build/release/bench/bench_file_transfer
#                and checks the files)
#   BENCH_RULE   the rule's helper program            default build/release/bench/bench_rule_move
#   COUNT, SIZE  the file set                         default 50000 files of 1024 bytes
#   RUNS         runs per tool; the median is shown   default 3
#   RULE_COMPARE another bench_rule_move (say, of an older build) whose
#                rule-mem runs too, as was-mem
#
# The rule copies (VidaDi2Function 1) into one destination folder, logs at
# level 1 ("Logging" 1) and keeps every other setting of a new rule: the
# if-exists option overwrite, the file memory's durability FMSynchronous 1.
# "rule-mem" has FileMem on, "rule-nomem" off; its time runs from its scan
# until the rule is freed (bench_rule_move.cpp). Its copies are on disk when
# it ends; rsync's are not, so "+sync" adds a sync of the target file system
# after each tool, and rsync-fsync (rsync --fsync, where it has the option)
# flushes every file as the rule does. Every run gets a fresh target folder
# and settings folder (an empty memory); the source is made once and read by
# every run. Ratios are the tool's time over rule-mem's: above 1 rule-mem is
# faster.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
disk=${BENCH_DISK:-/var/tmp}
bin=${BENCH_BIN:-$root/build/release/bench/bench_file_transfer}
rule_bin=${BENCH_RULE:-$root/build/release/bench/bench_rule_move}
count=${COUNT:-50000}
size=${SIZE:-1024}
runs=${RUNS:-3}
compare_bin=${RULE_COMPARE:-}

if [[ ! -x $bin || ! -x $rule_bin ]]; then
    echo "Building $bin and $rule_bin ..." >&2
    (cd "$root" && cmake --preset release -DTRAVESKO_BUILD_BENCH=ON >/dev/null \
        && cmake --build --preset release --target bench_file_transfer bench_rule_move >/dev/null)
fi

work=$(mktemp -d "$disk/travesko-copybench.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# median <values ...>: the middle value (the lower of the two middle ones).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

tools=(rule-mem rule-nomem)
[[ -n $compare_bin ]] && tools+=(was-mem)
skipped=()
if command -v rsync >/dev/null 2>&1; then
    tools+=(rsync)
    rsync --help 2>/dev/null | grep -q -- '--fsync' && tools+=(rsync-fsync)
else
    skipped+=(rsync)
fi

rule_run() {
    local program=$1 memory=$2 src=$3 dst=$4 settings=$5
    "$program" "$src" "$dst" "$settings" Common.Logging=1 Common.LogLevel=1 Input.VidaDi2Function=1 \
        Input.UseMoveFile=0 "Input.FileMem=$memory" >/dev/null
}

run_tool() {
    local tool=$1 src=$2 dst=$3 settings=$4
    case $tool in
    rule-mem) rule_run "$rule_bin" 1 "$src" "$dst" "$settings" ;;
    rule-nomem) rule_run "$rule_bin" 0 "$src" "$dst" "$settings" ;;
    was-mem) rule_run "$compare_bin" 1 "$src" "$dst" "$settings" ;;
    rsync) rsync -a "$src/" "$dst/" ;;
    rsync-fsync) rsync -a --fsync "$src/" "$dst/" ;;
    esac
}

src=$work/src
"$bin" make "$src" "$count" "$size"
sync

# one_run <tool>: prints "<time> <time+sync>" or FAILED.
one_run() {
    local tool=$1 dst=$work/dst settings=$work/settings t0 t1 t2 failed=
    rm -rf -- "$dst" "$settings"
    mkdir -p "$dst" "$settings"
    sync
    t0=$(now)
    run_tool "$tool" "$src" "$dst" "$settings" || failed=1
    t1=$(now)
    sync -f "$dst"
    t2=$(now)
    "$bin" check "$dst" "$count" "$size" >&2 || failed=1
    rm -rf -- "$dst" "$settings"
    if [[ -n $failed ]]; then
        echo FAILED
    else
        echo "$(elapsed "$t0" "$t1") $(elapsed "$t0" "$t2")"
    fi
}

declare -A times synced failed
for ((run = 0; run < runs; ++run)); do
    for tool in "${tools[@]}"; do
        result=$(one_run "$tool")
        if [[ $result == FAILED ]]; then
            failed[$tool]=1
            continue
        fi
        times[$tool]+=" ${result% *}"
        synced[$tool]+=" ${result#* }"
    done
done

echo "Travesko copy benchmark on $(uname -r); disk $disk ($(stat -f -c %T "$disk"))"
((${#skipped[@]})) && echo "not installed, skipped: ${skipped[*]}"
printf '%s files of %s bytes, median of %s interleaved runs per tool\n' "$count" "$size" "$runs"
printf '  %-12s %9s %9s %9s %11s\n' tool "time s" "+sync s" ratio "ratio+sync"
declare -A took took_synced
for tool in "${tools[@]}"; do
    if [[ -n ${failed[$tool]:-} || -z ${times[$tool]:-} ]]; then
        took[$tool]=FAILED
        continue
    fi
    # shellcheck disable=SC2086
    took[$tool]=$(median ${times[$tool]})
    # shellcheck disable=SC2086
    took_synced[$tool]=$(median ${synced[$tool]})
done
base=${took[rule-mem]}
base_synced=${took_synced[rule-mem]:-}
for tool in "${tools[@]}"; do
    if [[ ${took[$tool]} == FAILED || $base == FAILED ]]; then
        printf '  %-12s %9s %9s %9s %11s\n' "$tool" "${took[$tool]}" - - -
        continue
    fi
    printf '  %-12s %9s %9s %9s %11s\n' "$tool" "${took[$tool]}" "${took_synced[$tool]}" \
        "$(awk -v t="${took[$tool]}" -v b="$base" 'BEGIN { printf "%.2f", (b > 0 ? t / b : 0) }')" \
        "$(awk -v t="${took_synced[$tool]}" -v b="$base_synced" 'BEGIN { printf "%.2f", (b > 0 ? t / b : 0) }')"
done
echo
echo "ratio = tool time / rule-mem time (above 1: rule-mem is faster)."
