#!/usr/bin/env bash
# Start-up, idle and stop cost of the service program with many rules: the
# time from the program's start until it says "<n> rules loaded" (ready:
# every rule loaded, scanning on), then the CPU it uses while idle over a
# fixed window, its resident memory and its threads at the window's end, and
# the time from SIGTERM until it has ended (stop: every rule stopped, the
# logs saved). Beside the wall-clock times, which swing with the machine's
# load, the CPU the start took until ready (user + system, all threads) and
# the minor page faults until then (new memory touched: on a virtual machine
# each costs microseconds, and at 10,000 rules they were most of the start).
# For "timer", a second window (steady) follows the first: by then every
# folder is older than the empty-folder memo's 2 s and every rule has scanned
# its folder, so it shows what idle rules on folders that are not seconds old
# cost (the first window, from ready, also holds the full reads of the first
# scans of folders just made). Its default length, 30 s, holds one of the
# memo's 30 s renewals (a full read per rule). With EARLY_STOP set, a second
# run of each program gets its SIGTERM that many seconds into the start, and
# the time until it ends is shown too (early_s). Runs interleave the programs compared, and the medians
# are shown with their ratios.
#
#   bench/run_startup_bench.sh
#
# Settings (environment):
#   BENCH_SRV     the service program                   default build/release/service/TraveskoSrv
#   BENCH_COMPARE another TraveskoSrv (say, of an older build), run the same
#                 way, interleaved; its figures and the ratios are shown too
#   COUNTS        rule counts                           default "1000 10000"
#   RULES         how the rules are set up:             default "new enabled"
#                   new      [Options] Qty only: the rules a first start makes
#                   enabled  each rule enabled, watching an empty folder of
#                            its own by change notification (one inotify
#                            watch each), out of the common cycle
#                   timer    each rule enabled on an empty folder of its own,
#                            scanned by the common cycle every CYCLE_MS
#   CYCLE_MS      the common cycle of "timer"           default 1000
#   IDLE_SECONDS  the idle window after ready           default 10
#   STEADY_SECONDS the steady window after it; 0: none   default 30 for "timer", else 0
#   RUNS          runs per program, count and setup     default 3
#   READY_LIMIT   seconds to wait for ready             default 600
#   BENCH_DIR     where the programs run                default /var/tmp
#   EARLY_STOP    seconds into the start for the early SIGTERM; empty: no such run
#   UNIT_ENV      the environment the programs start with: by default what the
#                 systemd unit /install writes sets (platform/os/systemd_unit.cpp),
#                 so the figures are those of the installed service; empty: none
#                 (a start from a shell)      default "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
#
# Goals: 10000 rules ready in under 2 s, idle below 1 % of one core, a stop
# (after ready or during the start) within a second or two;
# "timer" with 1000 rules at a 1 s cycle below 2 % of a core and 100 MiB.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
srv=${BENCH_SRV:-$root/build/release/service/TraveskoSrv}
compare=${BENCH_COMPARE:-}
counts=${COUNTS:-"1000 10000"}
setups=${RULES:-"new enabled"}
idle=${IDLE_SECONDS:-10}
runs=${RUNS:-3}
limit=${READY_LIMIT:-600}
cycle=${CYCLE_MS:-1000}
steady_default=${STEADY_SECONDS:-}
base=${BENCH_DIR:-/var/tmp}
early=${EARLY_STOP:-}
unit_env=${UNIT_ENV-GLIBC_TUNABLES=glibc.malloc.hugetlb=1}

if [ ! -x "$srv" ]; then
    echo "Building the release preset ($srv is missing)"
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target TraveskoSrv)
fi
hz=$(getconf CLK_TCK)

# One settings file: [Options] and, for "timer" and "enabled", one section
# set and one empty source folder per rule. Written by one awk and one
# mkdir per thousand folders: a shell loop of 10,000 mkdir calls took
# minutes on a loaded machine, longer than the start it prepares.
write_settings() { # folder count setup
    local dir=$1 count=$2 setup=$3
    if [ "$setup" = timer ] || [ "$setup" = enabled ]; then
        mkdir -p "$dir/in"
        seq 1 "$count" | sed "s#^#$dir/in/#" | xargs -r -n 1000 mkdir -p
    fi
    awk -v count="$count" -v setup="$setup" -v dir="$dir" -v cycle="$cycle" 'BEGIN {
        ORS = "\r\n"
        print "[Options]"; print "UnicodeIniFile=1"; print "Qty=" count; print "RegExLastId=" count
        if (setup == "timer")
            print "CyclusTime=" cycle
        if (setup != "timer" && setup != "enabled")
            exit
        for (i = 1; i <= count; i++) {
            print "[FrameVidaDi" i "Common]"; print "RegExFileId=" i; print "DisplayName=Rule " i
            if (setup == "enabled") {
                print "DisableScanTime=1"; print "UseMRChangeNotify=1"
            }
            print "[FrameVidaDi" i "Input]"; print "ReadDir=" dir "/in/" i
            print "[FrameVidaDi" i "Output]"; print "EnaVidaDi=1"; print "WriteDirListCnt=0"
            print "WriteDirList=" dir "/out/;"
        }
    }' >"$dir/BenchSrv.ini"
}

cpu_ticks() { # pid: user + system ticks of the process and its threads
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

minor_faults() { # pid: minor page faults of the process and its threads
    awk '{ print $10 }' "/proc/$1/stat"
}

now() { date +%s.%N; }

# Sends SIGTERM and prints the seconds until the program has ended.
stop_time() { # pid
    local t0
    t0=$(now)
    kill -TERM "$1"
    wait "$1" || true
    echo "$(now) - $t0" | bc
}

# Prints "ready_seconds idle_percent rss_mib threads stop_seconds
# start_cpu_seconds start_faults steady_percent" of one run (rss and threads
# at the end of the last window; steady "-" without its window).
one_run() { # program count setup
    local program=$1 count=$2 setup=$3
    local dir
    dir=$(mktemp -d "$base/travesko-startup.XXXXXX")
    chmod 700 "$dir"
    mkdir -m 700 "$dir/run"
    cp "$program" "$dir/BenchSrv"
    write_settings "$dir" "$count" "$setup"
    local begin end pid
    begin=$(now)
    # shellcheck disable=SC2086 # UNIT_ENV holds NAME=value words
    env $unit_env RUNTIME_DIRECTORY="$dir/run" TMPDIR="$dir/run" "$dir/BenchSrv" >"$dir/out" 2>&1 &
    pid=$!
    while ! grep -q ' rules loaded from ' "$dir/out" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$(echo "$(now) - $begin > $limit" | bc)" = 1 ]; then
            echo "NaN NaN NaN NaN NaN NaN NaN NaN"
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            rm -rf "$dir"
            return
        fi
        sleep 0.01
    done
    end=$(now)
    local t0 t1 faults
    t0=$(cpu_ticks "$pid")
    faults=$(minor_faults "$pid")
    sleep "$idle"
    t1=$(cpu_ticks "$pid")
    local steady=- steady_seconds=${steady_default:-0}
    if [ -z "$steady_default" ] && [ "$setup" = timer ]; then
        steady_seconds=30
    fi
    if [ "$steady_seconds" -gt 0 ]; then
        # The folders were made before the start: after 3 s every one is
        # older than the memo's 2 s.
        if [ "$idle" -lt 3 ]; then
            sleep $((3 - idle))
        fi
        local t2 t3
        t2=$(cpu_ticks "$pid")
        sleep "$steady_seconds"
        t3=$(cpu_ticks "$pid")
        steady=$(echo "scale=3; 100 * ($t3 - $t2) / $hz / $steady_seconds" | bc)
    fi
    local rss threads
    rss=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
    local stop
    stop=$(stop_time "$pid")
    rm -rf "$dir"
    echo "$(echo "$end - $begin" | bc) $(echo "scale=3; 100 * ($t1 - $t0) / $hz / $idle" | bc) $rss $threads $stop" \
        "$(echo "scale=2; $t0 / $hz" | bc) $faults $steady"
}

# Prints the seconds from a SIGTERM sent EARLY_STOP seconds into the start
# until the program has ended.
early_run() { # program count setup
    local program=$1 count=$2 setup=$3
    local dir pid
    dir=$(mktemp -d "$base/travesko-startup.XXXXXX")
    chmod 700 "$dir"
    mkdir -m 700 "$dir/run"
    cp "$program" "$dir/BenchSrv"
    write_settings "$dir" "$count" "$setup"
    # shellcheck disable=SC2086 # UNIT_ENV holds NAME=value words
    env $unit_env RUNTIME_DIRECTORY="$dir/run" TMPDIR="$dir/run" "$dir/BenchSrv" >"$dir/out" 2>&1 &
    pid=$!
    sleep "$early"
    stop_time "$pid"
    rm -rf "$dir"
}

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "NaN"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

programs=("$srv")
names=("this")
if [ -n "$compare" ]; then
    programs+=("$compare")
    names+=("compare")
fi

printf '%-8s %-7s %-8s %10s %10s %12s %9s %8s %8s %8s %11s %8s\n' rules setup program ready_s idle_%cpu steady_%cpu \
    rss_MiB threads stop_s early_s start_cpu_s faults
for count in $counts; do
    for setup in $setups; do
        declare -A results=() earlies=()
        for ((run = 1; run <= runs; run++)); do
            for i in "${!programs[@]}"; do
                results[$i]+="$(one_run "${programs[$i]}" "$count" "$setup")"$'\n'
                if [ -n "$early" ]; then
                    earlies[$i]+="$(early_run "${programs[$i]}" "$count" "$setup")"$'\n'
                fi
            done
        done
        declare -a medians=()
        for i in "${!programs[@]}"; do
            ready=$(printf '%s' "${results[$i]}" | awk 'NF { print $1 }' | median)
            cpu=$(printf '%s' "${results[$i]}" | awk 'NF { print $2 }' | median)
            rss=$(printf '%s' "${results[$i]}" | awk 'NF { print $3 }' | median)
            threads=$(printf '%s' "${results[$i]}" | awk 'NF { print $4 }' | median)
            stop=$(printf '%s' "${results[$i]}" | awk 'NF { print $5 }' | median)
            startCpu=$(printf '%s' "${results[$i]}" | awk 'NF { print $6 }' | median)
            faults=$(printf '%s' "${results[$i]}" | awk 'NF { print $7 }' | median)
            steady=$(printf '%s' "${results[$i]}" | awk 'NF && $8 != "-" { print $8 }' | median)
            if [ "$steady" = NaN ]; then
                steady=-
            fi
            early_stop=-
            if [ -n "$early" ]; then
                early_stop=$(printf '%s' "${earlies[$i]:-}" | awk 'NF { print $1 }' | median)
            fi
            medians[$i]="$ready $cpu $rss $stop $startCpu $faults"
            printf '%-8s %-7s %-8s %10s %10s %12s %9s %8s %8s %8s %11s %8s\n' "$count" "$setup" "${names[$i]}" "$ready" \
                "$cpu" "$steady" "$rss" "$threads" "$stop" "$early_stop" "$startCpu" "$faults"
        done
        if [ -n "$compare" ]; then
            read -r r0 c0 m0 s0 u0 f0 <<<"${medians[0]}"
            read -r r1 c1 m1 s1 u1 f1 <<<"${medians[1]}"
            awk -v r0="$r0" -v r1="$r1" -v m0="$m0" -v m1="$m1" -v s0="$s0" -v s1="$s1" -v u0="$u0" -v u1="$u1" \
                -v f0="$f0" -v f1="$f1" -v n="$count" -v s="$setup" '
                function ratio(a, b) { return (b > 0 && a == a + 0) ? sprintf("%.3f", a / b) : "n/a" }
                BEGIN { printf "%-8s %-7s ratio this/compare: ready %s, rss %s, stop %s, start cpu %s, faults %s\n", n, s,
                    ratio(r0, r1), ratio(m0, m1), ratio(s0, s1), ratio(u0, u1), ratio(f0, f1) }'
        fi
        unset results earlies medians
    done
done
