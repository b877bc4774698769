#!/usr/bin/env bash
# Moves the same data with one moving rule (its scan-and-move cycle, every
# copied file durable), with the bare file-transfer layer, and with mv,
# rsync --remove-source-files and rclone move, on one file system (disk to
# disk) and across two (tmpfs to disk), and prints the medians of interleaved
# runs and their ratios; then the latency of single-file deliveries and the
# number of commits (flushes) of a run of large files.
#
#   bench/run_transfer_bench.sh
#
# Settings (environment):
#   BENCH_DISK   a folder on the disk                 default /var/tmp
#   BENCH_RAM    a folder on a tmpfs                  default /dev/shm
#   BENCH_BIN    the layer's helper program           default build/release/bench/bench_file_transfer
#   BENCH_RULE   the rule's helper program            default build/release/bench/bench_rule_move
#   SMALL_COUNT, SMALL_SIZE   the small-file set      default 10000 files of 4096 bytes
#   LARGE_COUNT, LARGE_SIZE   the large-file set      default 200 files of 8388608 bytes
#   RULE_VARIANTS the rule variants, of                default "default movefile"
#                  default   "UseMoveFile" 0, a new rule's default: the move
#                            copies, flushes, publishes, then deletes the input
#                  movefile  "UseMoveFile" 1: a rename where source and target
#                            share a file system
#                  each with the rule log on at LogLevel 1 (a line per file);
#                  append "-nolog" (default-nolog) for the log off, "-log10"
#                  for every step
#   RULE_SETTINGS  more "Section.Key=Value" settings for every rule variant
#   RULE_COMPARE another bench_rule_move (say, of an older build) whose rule
#                variants run too, as was-<variant>, under the same conditions
#   TRAVESKO_JOBS  thread counts tried for the bare layer, default "" (none)
#   RUNS         interleaved runs per table; the median is shown   default 3
#   SETS         the tables to run, of small and large           default "small large"
#   LAYOUTS      same (one file system) and cross (tmpfs to disk)  default "same cross"
#   LATENCY      single-file deliveries timed per rule variant (0: none)  default 200
#   COMMITS      1: count the flushes of the large set's default rule (strace)  default 1
#   SYSCALLS     files whose system calls are counted per rule variant (strace;
#                a run without files is taken off, so start-up does not count);
#                0: none                                             default 1000
#
# Runs are interleaved: run 1 of every tool, then run 2 of every tool (each
# round starting one tool later), so a machine whose load drifts hurts every
# tool alike. Every tool gets freshly made, identical data; the page cache is
# flushed (sync) before each timed run, and every moved file is counted and
# checked. "time" is the tool's process whole, from its start to its exit;
# "+sync" adds a sync of the target file system afterwards, which is when the
# other tools' files are on disk as the rule's already are. A tool that is not
# installed is skipped and named.
#
# Two times of a rule, both shown:
#   time    the bench_rule_move process whole: its start (loading some 45
#           shared libraries, the rule's settings and data files), the scans,
#           its exit;
#   rule    the rule's own time, as bench_rule_move reports it: from its first
#           scan until every file is moved and its log written.
# A peer's "rule" column is its "time": mv, rsync and rclone start once per
# call, and that start is part of every move they make. The service starts
# once and then scans for as long as it runs, so what a move costs it is the
# rule's own time. The goals therefore read the ratio of a peer's time over
# the rule's own time (columns "/<variant> rule"): the move by rename
# (movefile) against mv, the default move against rsync. The ratios of the
# processes whole (columns "/<variant>") are shown next to them, so the cost
# of the bench program's start stays in sight. Each ratio is a peer's time
# over the rule variant's (above 1: the rule is faster), in brackets with
# +sync on both sides.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
disk=${BENCH_DISK:-/var/tmp}
ram=${BENCH_RAM:-/dev/shm}
bin=${BENCH_BIN:-$root/build/release/bench/bench_file_transfer}
rule_bin=${BENCH_RULE:-$root/build/release/bench/bench_rule_move}
small_count=${SMALL_COUNT:-10000}
small_size=${SMALL_SIZE:-4096}
large_count=${LARGE_COUNT:-200}
large_size=${LARGE_SIZE:-8388608}
jobs_list=${TRAVESKO_JOBS:-}
rule_variants=${RULE_VARIANTS:-default movefile}
compare_bin=${RULE_COMPARE:-}
read -r -a rule_settings <<<"${RULE_SETTINGS:-}"
runs=${RUNS:-3}
sets=${SETS:-small large}
layouts_wanted=${LAYOUTS:-same cross}
latency=${LATENCY:-200}
commits=${COMMITS:-1}
syscalls=${SYSCALLS:-1000}

if [[ ! -x $bin || ! -x $rule_bin ]]; then
    echo "Building $bin and $rule_bin ..." >&2
    (cd "$root" && cmake --preset release -DTRAVESKO_BUILD_BENCH=ON >/dev/null \
        && cmake --build --preset release --target bench_file_transfer bench_rule_move >/dev/null)
fi

work_dirs=()
# The rule's own time of the last run of a rule variant (rule_run).
own_time_file=$(mktemp)
cleanup() {
    rm -f -- "$own_time_file"
    ((${#work_dirs[@]})) && rm -rf -- "${work_dirs[@]}"
    return 0
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# The tools: the rule variants first, then the peers.
rules=()
for variant in $rule_variants; do
    rules+=("rule-$variant")
done
if [[ -n $compare_bin ]]; then
    for variant in $rule_variants; do
        rules+=("was-$variant")
    done
fi
tools=("${rules[@]}")
for jobs in $jobs_list; do
    tools+=("travesko-j$jobs")
done
skipped=()
have() { command -v "$1" >/dev/null 2>&1; }
if have mv; then tools+=(mv); else skipped+=(mv); fi
if have rsync; then
    tools+=(rsync)
    rsync --help 2>/dev/null | grep -q -- '--fsync' && tools+=(rsync-fsync)
else
    skipped+=(rsync)
fi
if have rclone; then tools+=(rclone); else skipped+=(rclone); fi

# rule_args <variant>: the rule's settings for a variant name.
rule_args() {
    local variant=$1 logging=(Common.Logging=1 Common.LogLevel=1) move=Input.UseMoveFile=0
    case $variant in
    *-nolog) logging=(Common.Logging=0 Common.LogLevel=1) ;;
    *-log10) logging=(Common.Logging=1 Common.LogLevel=10) ;;
    esac
    case ${variant%-*} in
    default) move=Input.UseMoveFile=0 ;;
    movefile) move=Input.UseMoveFile=1 ;;
    *) echo "unknown rule variant $variant" >&2; return 1 ;;
    esac
    printf '%s\n' "$move" "${logging[@]}" "${rule_settings[@]}"
}

# rule_run <program> <variant> <source> <target>: one rule variant; its own
# time (the second field the program prints) goes to $own_time_file.
rule_run() {
    local program=$1 variant=$2 src=$3 dst=$4 out own
    local -a args
    mapfile -t args < <(rule_args "$variant")
    out=$("$program" "$src" "$dst" "${dst%/dst}/settings" "${args[@]}") || return 1
    read -r _ own _ <<<"$out"
    echo "$own" >"$own_time_file"
}

run_tool() {
    local tool=$1 src=$2 dst=$3
    case $tool in
    rule-*) rule_run "$rule_bin" "${tool#rule-}" "$src" "$dst" ;;
    was-*) rule_run "$compare_bin" "${tool#was-}" "$src" "$dst" ;;
    travesko-j*) "$bin" move "$src" "$dst" "${tool#travesko-j}" >/dev/null ;;
    mv) find "$src" -mindepth 1 -maxdepth 1 -type f -exec mv -t "$dst" -- {} + ;;
    rsync) rsync -a --remove-source-files "$src/" "$dst/" ;;
    rsync-fsync) rsync -a --fsync --remove-source-files "$src/" "$dst/" ;;
    rclone) RCLONE_CONFIG=/dev/null rclone move -q "$src" "$dst" ;;
    esac
}

same_device() { [[ $(stat -c %d "$1") == $(stat -c %d "$2") ]]; }

layouts=()
for layout in $layouts_wanted; do
    if [[ $layout == cross ]] && same_device "$disk" "$ram"; then
        echo "note: $ram and $disk lie on one file system; the cross-file-system runs are skipped" >&2
        continue
    fi
    layouts+=("$layout")
done

# median <values ...>: the middle value (the lower of the two middle ones).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# fresh <count> <size> <layout>: makes a work folder with the data; prints "<src> <dst>".
fresh() {
    local count=$1 size=$2 layout=$3 work src
    work=$(mktemp -d "$disk/travesko-bench.XXXXXX")
    work_dirs+=("$work")
    if [[ $layout == same ]]; then
        src=$work/src
    else
        src=$(mktemp -d "$ram/travesko-bench.XXXXXX")
        work_dirs+=("$src")
        src=$src/src
    fi
    mkdir -p "$work/dst"
    "$bin" make "$src" "$count" "$size"
    echo "$src $work/dst"
}

# one_run <tool> <count> <size> <layout>: prints "<time> <time+sync> <own>
# <own+sync>" or FAILED; <own> is a rule's own time, a peer's time otherwise.
one_run() {
    local tool=$1 count=$2 size=$3 layout=$4
    local src dst t0 t1 t2 own failed=
    read -r src dst < <(fresh "$count" "$size" "$layout")
    : >"$own_time_file"
    sync
    t0=$(now)
    run_tool "$tool" "$src" "$dst" || failed=1
    t1=$(now)
    sync -f "$dst"
    t2=$(now)
    if ! "$bin" check "$dst" "$count" "$size" >&2 || [[ -n $(find "$src" -type f -print -quit) ]]; then
        failed=1
    fi
    rm -rf -- "${dst%/dst}" "${src%/src}"
    if [[ -n $failed ]]; then
        echo FAILED
    else
        own=$(<"$own_time_file")
        [[ -n $own ]] || own=$(elapsed "$t0" "$t1")
        echo "$(elapsed "$t0" "$t1") $(elapsed "$t0" "$t2") $own $(elapsed "$t1" "$t2" | awk -v o="$own" '{ printf "%.3f", o + $1 }')"
    fi
}

ratio() { awk -v t="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? t / b : 0) }'; }

# bench <set name> <count> <size> <layout>: one table, runs interleaved.
bench() {
    local set=$1 count=$2 size=$3 layout=$4
    local -A times synced owned owned_synced failed
    local tool run result i n=${#tools[@]} t ts o os
    for ((run = 0; run < runs; ++run)); do
        for ((i = 0; i < n; ++i)); do
            tool=${tools[$(((i + run) % n))]}
            [[ -n ${failed[$tool]:-} ]] && continue
            result=$(one_run "$tool" "$count" "$size" "$layout")
            if [[ $result == FAILED ]]; then
                failed[$tool]=1
                continue
            fi
            read -r t ts o os <<<"$result"
            times[$tool]+="$t "
            synced[$tool]+="$ts "
            owned[$tool]+="$o "
            owned_synced[$tool]+="$os "
        done
    done

    local -A took took_synced own own_synced
    for tool in "${tools[@]}"; do
        if [[ -n ${failed[$tool]:-} ]]; then
            took[$tool]=FAILED
            took_synced[$tool]=-
            own[$tool]=-
            own_synced[$tool]=-
        else
            # shellcheck disable=SC2086
            took[$tool]=$(median ${times[$tool]})
            # shellcheck disable=SC2086
            took_synced[$tool]=$(median ${synced[$tool]})
            # shellcheck disable=SC2086
            own[$tool]=$(median ${owned[$tool]})
            # shellcheck disable=SC2086
            own_synced[$tool]=$(median ${owned_synced[$tool]})
        fi
    done

    printf '\n%s: %s files of %s bytes, %s, median of %s interleaved runs\n' "$set" "$count" "$size" \
        "$([[ $layout == same ]] && echo "same file system ($disk)" || echo "tmpfs ($ram) to disk ($disk)")" "$runs"
    printf '  %-16s %9s %9s %9s %9s' tool "time s" "+sync s" "rule s" "+sync s"
    for rule in "${rules[@]}"; do
        printf ' %16s %16s' "/${rule#rule-}" "/${rule#rule-} rule"
    done
    printf '\n'
    for tool in "${tools[@]}"; do
        printf '  %-16s %9s %9s %9s %9s' "$tool" "${took[$tool]}" "${took_synced[$tool]}" "${own[$tool]}" \
            "${own_synced[$tool]}"
        for rule in "${rules[@]}"; do
            if [[ ${took[$tool]} == FAILED || ${took[$rule]} == FAILED ]]; then
                printf ' %16s %16s' - -
            else
                printf ' %16s %16s' \
                    "$(ratio "${took[$tool]}" "${took[$rule]}") ($(ratio "${took_synced[$tool]}" "${took_synced[$rule]}"))" \
                    "$(ratio "${took[$tool]}" "${own[$rule]}") ($(ratio "${took_synced[$tool]}" "${own_synced[$rule]}"))"
            fi
        done
        printf '\n'
    done
}

# latency_table: single files, each delivered by a scan of its own (rule variants only).
latency_table() {
    local variant src dst out
    printf '\nsingle-file delivery, %s files of 4096 bytes one after the other, same file system (%s)\n' \
        "$latency" "$disk"
    printf '  %-16s %9s %9s %9s %9s\n' rule "p50 ms" "p90 ms" "p99 ms" "max ms"
    for variant in $rule_variants; do
        read -r src dst < <(fresh 0 4096 same)
        local -a args
        mapfile -t args < <(rule_args "$variant")
        out=$(BENCH_LATENCY=$latency "$rule_bin" "$src" "$dst" "${dst%/dst}/settings" "${args[@]}") || out=FAILED
        if [[ $out == latency* ]]; then
            read -r _ _ p50 p90 p99 max <<<"$out"
            printf '  %-16s %9s %9s %9s %9s\n' "rule-$variant" "$p50" "$p90" "$p99" "$max"
        else
            printf '  %-16s %9s\n' "rule-$variant" FAILED
        fi
        rm -rf -- "${dst%/dst}" "${src%/src}"
    done
}

# commit_count: the flushes the default rule makes for the large set on one file system.
commit_count() {
    local src dst out
    if ! have strace; then
        echo "strace not installed: the commit count is skipped"
        return
    fi
    read -r src dst < <(fresh "$large_count" "$large_size" same)
    local -a args
    mapfile -t args < <(rule_args default)
    out=$(strace -f -qq -c -e trace=syncfs,fdatasync -o /dev/stdout \
        "$rule_bin" "$src" "$dst" "${dst%/dst}/settings" "${args[@]}" 2>/dev/null | awk '
        $NF == "syncfs" { s = $4 } $NF == "fdatasync" { f = $4 }
        END { printf "%d %d", s, f }')
    rm -rf -- "${dst%/dst}" "${src%/src}"
    read -r syncs datasyncs <<<"$out"
    printf '\ncommits of %s x %s bytes, rule-default, same file system: %s syncfs, %s fdatasync\n' \
        "$large_count" "$large_size" "$syncs" "$datasyncs"
    printf '  (a commit of more than four copies is one syncfs, plus one per >8 target folders; the\n'
    printf '   128 MiB limit allows about %s copies per commit)\n' "$(((128 << 20) / large_size))"
}

# syscall_table: system calls per moved file of each rule variant, same file system.
syscall_table() {
    local variant count total empty src dst
    if ! have strace; then
        echo "strace not installed: the system calls are not counted"
        return
    fi
    printf '\nsystem calls per file, %s files of 4096 bytes, same file system (%s)\n' "$syscalls" "$disk"
    printf '  %-16s %9s\n' rule "calls"
    for variant in $rule_variants; do
        local -a args
        mapfile -t args < <(rule_args "$variant")
        for count in 0 "$syscalls"; do
            read -r src dst < <(fresh "$count" 4096 same)
            total=$(strace -f -qq -c -U calls,name -o /dev/stdout "$rule_bin" "$src" "$dst" "${dst%/dst}/settings" "${args[@]}" \
                2>/dev/null | awk '$NF == "total" { print $1 }')
            rm -rf -- "${dst%/dst}" "${src%/src}"
            [[ $count == 0 ]] && empty=$total
        done
        printf '  %-16s %9s\n' "rule-$variant" "$(awk -v t="$total" -v e="$empty" -v n="$syscalls" \
            'BEGIN { printf "%.1f", (t - e) / n }')"
    done
}

echo "Travesko move benchmark on $(uname -r); disk $disk ($(stat -f -c %T "$disk")), tmpfs $ram ($(stat -f -c %T "$ram"))"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
((${#skipped[@]})) && echo "not installed, skipped: ${skipped[*]}"
for layout in "${layouts[@]}"; do
    for set in $sets; do
        case $set in
        small) bench small "$small_count" "$small_size" "$layout" ;;
        large) bench large "$large_count" "$large_size" "$layout" ;;
        *) echo "unknown set $set" >&2 ;;
        esac
    done
done
((latency > 0)) && latency_table
((commits > 0)) && commit_count
((syscalls > 0)) && syscall_table
echo
echo "ratio = tool time / rule variant's time (above 1: the rule is faster); in brackets with +sync."
echo "  /<variant>: the processes whole; /<variant> rule: over the rule's own time (what the goals read)."
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
