#!/usr/bin/env bash
# Several moving rules at once against as many rsyncs at once: the service
# program runs RULES rules, each moving its own folder of small files from a
# tmpfs to the disk, and the time from its start until every source folder
# is empty is set against RULES parallel `rsync --remove-source-files` of the
# same data (alone, and with a sync of the disk afterwards, which is when
# rsync's files are as durable as the rules' already are). One rule alone is
# timed too, to show how far the rules scale. Runs interleave, medians are
# shown, ratios are rsync's time over the rules' (above 1 the rules are
# faster). With BENCH_BASE a second service program (an older build) runs the
# same rules in the same rounds, so the two are compared under the same load;
# the CPU time (user + system) of each service run is shown beside its time,
# as it moves far less with the machine's load than the wall clock does.
#
#   bench/run_parallel_rules_bench.sh
#
# Settings (environment):
#   BENCH_SRV   the service program             default build/release/service/TraveskoSrv
#   BENCH_BASE  a service program to compare    default none
#   BENCH_STRACE 1: one more run of each service under strace, counting the
#               flushes (syncfs, fdatasync, fsync) and futex calls per file
#   BENCH_DISK  a folder on the disk            default /var/tmp
#   BENCH_RAM   a folder on a tmpfs             default /dev/shm
#   RULES       rules (and rsyncs) at once      default 4
#   FILES       files per rule                  default 2500
#   SIZE        bytes per file                  default 4096
#   RUNS        runs per tool                   default 3
#
# The rules move (VidaDi2Function 0), scan at once at start (change
# notification with a forced first scan) and keep a new rule's defaults
# otherwise (UseMoveFile off: a move copies, flushes and then deletes the
# input). The service's start-up is inside its time;
# with four rules it is a few milliseconds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
srv=${BENCH_SRV:-$root/build/release/service/TraveskoSrv}
disk=${BENCH_DISK:-/var/tmp}
ram=${BENCH_RAM:-/dev/shm}
rules=${RULES:-4}
files=${FILES:-2500}
size=${SIZE:-4096}
runs=${RUNS:-3}
base=${BENCH_BASE:-}

if [ ! -x "$srv" ]; then
    echo "Building the release preset ($srv is missing)"
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target TraveskoSrv)
fi
command -v rsync >/dev/null || { echo "rsync is not installed"; exit 1; }
[ -z "$base" ] || [ -x "$base" ] || { echo "$base is not a program"; exit 1; }

work_ram=$(mktemp -d "$ram/travesko-par.XXXXXX")
work_disk=$(mktemp -d "$disk/travesko-par.XXXXXX")
chmod 700 "$work_ram" "$work_disk"
trap 'rm -rf "$work_ram" "$work_disk"' EXIT

make_data() { # count: fresh source folders 1..count
    rm -rf "$work_ram/in" "$work_disk/out"
    mkdir -p "$work_disk/out"
    for ((r = 1; r <= $1; r++)); do
        mkdir -p "$work_ram/in/$r" "$work_disk/out/$r"
        head -c $((files * size)) /dev/urandom | split -b "$size" -a 5 - "$work_ram/in/$r/f"
    done
    sync
}

# Every file arrived once, whole: the count and the bytes of the targets.
check_out() { # count
    local want=$(($1 * files)) got bytes
    got=$(find "$work_disk/out" -type f | wc -l)
    bytes=$(find "$work_disk/out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    left=$(find "$work_ram/in" -type f | wc -l)
    if [ "$got" != "$want" ] || [ "$bytes" != $((want * size)) ] || [ "$left" != 0 ]; then
        echo "check failed: $got of $want files, $bytes bytes, $left left" >&2
        exit 1
    fi
}

now() { date +%s.%N; }

# The process id of the service below the process `pid` (itself or a child's
# child, found by parent ids).
service_of() { # pid
    local p=$1 child
    while [ "$(cat "/proc/$p/comm" 2>/dev/null)" != BenchSrv ]; do
        child=$(ps -o pid= --ppid "$p" | head -n 1 | tr -d ' ')
        [ -n "$child" ] || break
        p=$child
    done
    echo "$p"
}

# Runs `count` rules with the service program `program`, under `wrap` (a
# command put before it, may be empty); prints the seconds until the sources
# were empty, then the CPU seconds (user + system) of the service.
run_rules() { # count program [wrap...]
    local count=$1 program=$2 dir="$work_disk/srv"
    shift 2
    rm -rf "$dir"
    mkdir -m 700 -p "$dir/run"
    cp "$program" "$dir/BenchSrv"
    {
        printf '[Options]\r\nUnicodeIniFile=1\r\nQty=%s\r\nRegExLastId=%s\r\n' "$count" "$count"
        for ((r = 1; r <= count; r++)); do
            printf '[FrameVidaDi%sCommon]\r\nRegExFileId=%s\r\nDisplayName=Rule %s\r\n' "$r" "$r" "$r"
            printf 'DisableScanTime=1\r\nUseMRChangeNotify=1\r\nChangeNotifyForceScan=1\r\n'
            printf '[FrameVidaDi%sInput]\r\nReadDir=%s/in/%s\r\nVidaDi2Function=0\r\n' "$r" "$work_ram" "$r"
            printf '[FrameVidaDi%sOutput]\r\nEnaVidaDi=1\r\nWriteDirListCnt=0\r\nWriteDirList=%s/out/%s/;\r\n' \
                "$r" "$work_disk" "$r"
        done
    } >"$dir/BenchSrv.ini"
    local begin end pid
    begin=$(now)
    RUNTIME_DIRECTORY="$dir/run" TMPDIR="$dir/run" /usr/bin/time -f '%U %S' -o "$dir/cpu" \
        "$@" "$dir/BenchSrv" >"$dir/out" 2>&1 &
    pid=$!
    while [ -n "$(find "$work_ram/in" -type f -print -quit)" ]; do
        kill -0 "$pid" 2>/dev/null || { echo "the service ended early" >&2; cat "$dir/out" >&2; exit 1; }
        sleep 0.005
    done
    end=$(now)
    # The service is a child of time (and maybe of strace): stop it by its id.
    kill -TERM "$(service_of "$pid")"
    wait "$pid" || true
    echo "$(echo "$end - $begin" | bc) $(awk '{ print $1 + $2 }' "$dir/cpu")"
}

run_rsync() { # count with_sync: prints seconds
    local count=$1 with_sync=$2 begin end
    begin=$(now)
    for ((r = 1; r <= count; r++)); do
        rsync -a --remove-source-files "$work_ram/in/$r/" "$work_disk/out/$r/" &
    done
    wait
    [ "$with_sync" = 1 ] && sync -f "$work_disk/out"
    end=$(now)
    echo "$end - $begin" | bc
}

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

tools=(rules one rsync rsync+sync)
[ -z "$base" ] || tools=(rules base one rsync rsync+sync)
declare -A times=() cpus=()
for ((run = 1; run <= runs; run++)); do
    for tool in "${tools[@]}"; do
        c=
        case $tool in
        rules) make_data "$rules"; read -r t c < <(run_rules "$rules" "$srv"); check_out "$rules" ;;
        base) make_data "$rules"; read -r t c < <(run_rules "$rules" "$base"); check_out "$rules" ;;
        one) make_data 1; read -r t c < <(run_rules 1 "$srv"); check_out 1 ;;
        rsync) make_data "$rules"; t=$(run_rsync "$rules" 0); check_out "$rules" ;;
        rsync+sync) make_data "$rules"; t=$(run_rsync "$rules" 1); check_out "$rules" ;;
        esac
        times[$tool]+="$t"$'\n'
        cpus[$tool]+="$c"$'\n'
    done
done

printf '%s rules x %s files of %s bytes, %s -> %s, %s runs (medians), load %s\n' "$rules" "$files" "$size" "$ram" \
    "$disk" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)"
declare -A med=() cpu=()
for tool in "${tools[@]}"; do
    med[$tool]=$(printf '%s' "${times[$tool]}" | awk 'NF' | median)
    cpu[$tool]=$(printf '%s' "${cpus[$tool]}" | awk 'NF' | median)
done
printf '%-22s %8.3f s  CPU %6.3f s\n' "$rules rules at once" "${med[rules]}" "${cpu[rules]}"
[ -z "$base" ] || printf '%-22s %8.3f s  CPU %6.3f s\n' "$rules rules, base" "${med[base]}" "${cpu[base]}"
printf '%-22s %8.3f s  CPU %6.3f s\n' "1 rule ($files files)" "${med[one]}" "${cpu[one]}"
printf '%-22s %8.3f s\n' "$rules rsyncs" "${med[rsync]}" "$rules rsyncs + sync" "${med[rsync+sync]}"
[ -z "$base" ] || awk -v r="${med[rules]}" -v b="${med[base]}" -v s="${med[rsync]}" -v ss="${med[rsync+sync]}" 'BEGIN {
    printf "base: ratio rsync/base %.2f, (rsync+sync)/base %.2f; base/rules %.2f\n", s / b, ss / b, b / r }'
awk -v r="${med[rules]}" -v o="${med[one]}" -v s="${med[rsync]}" -v ss="${med[rsync+sync]}" -v n="$rules" 'BEGIN {
    printf "ratio rsync/rules %.2f, (rsync+sync)/rules %.2f; %d rules take %.2f x the time of one (for %d x the files)\n",
        s / r, ss / r, n, r / o, n }'

# Calls per file under strace (slower, so apart from the timed runs).
if [ "${BENCH_STRACE:-0}" = 1 ]; then
    command -v strace >/dev/null || { echo "strace is not installed"; exit 1; }
    for program in "$srv" ${base:+"$base"}; do
        make_data "$rules"
        run_rules "$rules" "$program" strace -f -c -e trace=syncfs,fdatasync,fsync,futex -o "$work_ram/strace" >/dev/null
        check_out "$rules"
        awk -v n=$((rules * files)) -v p="$program" '$NF ~ /^(syncfs|fdatasync|fsync|futex)$/ {
            line = line sprintf(" %s %.3f", $NF, $4 / n) } END { printf "%s per file:%s\n", p, line }' "$work_ram/strace"
    done
fi
