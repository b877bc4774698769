#!/usr/bin/env bash
# Several moving rules at once against as many rsyncs at once: the service
# program runs RULES rules, each moving its own folder of small files from a
# tmpfs to the disk, and the time from its start until every source folder
# is empty is set against RULES parallel `rsync --remove-source-files` of the
# same data (alone, and with a sync of the disk afterwards, which is when
# rsync's files are as durable as the rules' already are). One rule alone is
# timed too, to show how far the rules scale. Runs interleave, medians are
# shown, ratios are rsync's time over the rules' (above 1 the rules are
# faster).
#
#   bench/run_parallel_rules_bench.sh
#
# Settings (environment):
#   BENCH_SRV   the service program             default build/release/service/TraveskoSrv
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

if [ ! -x "$srv" ]; then
    echo "Building the release preset ($srv is missing)"
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target TraveskoSrv)
fi
command -v rsync >/dev/null || { echo "rsync is not installed"; exit 1; }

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

run_rules() { # count: prints seconds
    local count=$1 dir="$work_disk/srv"
    rm -rf "$dir"
    mkdir -m 700 -p "$dir/run"
    cp "$srv" "$dir/BenchSrv"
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
    RUNTIME_DIRECTORY="$dir/run" TMPDIR="$dir/run" "$dir/BenchSrv" >"$dir/out" 2>&1 &
    pid=$!
    while [ -n "$(find "$work_ram/in" -type f -print -quit)" ]; do
        kill -0 "$pid" 2>/dev/null || { echo "the service ended early" >&2; cat "$dir/out" >&2; exit 1; }
        sleep 0.005
    done
    end=$(now)
    kill -TERM "$pid"
    wait "$pid" || true
    echo "$end - $begin" | bc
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

declare -A times=()
for ((run = 1; run <= runs; run++)); do
    for tool in rules one rsync rsync+sync; do
        case $tool in
        rules) make_data "$rules"; t=$(run_rules "$rules"); check_out "$rules" ;;
        one) make_data 1; t=$(run_rules 1); check_out 1 ;;
        rsync) make_data "$rules"; t=$(run_rsync "$rules" 0); check_out "$rules" ;;
        rsync+sync) make_data "$rules"; t=$(run_rsync "$rules" 1); check_out "$rules" ;;
        esac
        times[$tool]+="$t"$'\n'
    done
done

printf '%s rules x %s files of %s bytes, %s -> %s, %s runs (medians)\n' "$rules" "$files" "$size" "$ram" "$disk" "$runs"
declare -A med=()
for tool in rules one rsync rsync+sync; do
    med[$tool]=$(printf '%s' "${times[$tool]}" | awk 'NF' | median)
done
printf '%-22s %8.3f s\n' "$rules rules at once" "${med[rules]}" "1 rule ($files files)" "${med[one]}" \
    "$rules rsyncs" "${med[rsync]}" "$rules rsyncs + sync" "${med[rsync+sync]}"
awk -v r="${med[rules]}" -v o="${med[one]}" -v s="${med[rsync]}" -v ss="${med[rsync+sync]}" -v n="$rules" 'BEGIN {
    printf "ratio rsync/rules %.2f, (rsync+sync)/rules %.2f; %d rules take %.2f x the time of one (for %d x the files)\n",
        s / r, ss / r, n, r / o, n }'
