#!/usr/bin/env bash
# Our built-in FTP server against vsftpd, both on 127.0.0.1, with the same
# clients (lftp and curl) on the same data in the same run; prints the median
# times and vsftpd's time divided by ours (above 1: our server is faster), and
# the same for the servers' CPU time (user + system of the server process and
# its reaped children: vsftpd runs a process per session).
#
#   bench/run_ftp_server_bench.sh
#
# Rows:
#   large get/put   one file of LARGE_SIZE bytes down and up
#   small get/put   SMALL_COUNT files of SMALL_SIZE bytes down and up (one session)
#   modez get       a compressible file of ZSIZE bytes down with lftp and
#                   "ftp:use-mode-z" on. Not like for like: vsftpd offers no
#                   MODE Z and sends plain bytes, ours deflates every byte
#                   (zlib's fastest level), so the row shows what compression
#                   costs on loopback; the table marks it with "*"
#   many  get       SESSIONS sessions at once, each logging in, listing the
#                   folder and fetching one small file (python3 ftplib, one
#                   thread per session, at most 32 of them waiting for their
#                   greeting at once, see ftp_sessions.py; the time runs from
#                   the first log-in to the last session's end)
#
# Settings (environment): SMALL_COUNT (1000), SMALL_SIZE (65536), LARGE_SIZE
# (1073741824), ZSIZE (268435456), SESSIONS (100), RUNS (3, median shown),
# ROWS (default "large small modez many"), BENCH_BIN (build/release/bench/
# bench_ftp_server), BENCH_DIR (work folder, default /dev/shm), CURL_DATA
# ("passive", the default, or "active": curl's data connections by EPRT).
# curl 7.88 in passive mode sleeps a whole second in its poll whenever the
# EPSV reply arrives within the pass that sent the command, once per file of
# the small rows where it happens; with "active" its rows measure the servers.
# OLD_BIN: another build of bench_ftp_server (e.g. one from before a change),
# run as a third server in the same runs; its columns show its time and CPU
# time and its time divided by ours (above 1: this build is faster).
# Runs are interleaved: run 1 on every server and client, then run 2, ...;
# the servers take turns going first.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root=$bench_root
bin=${BENCH_BIN:-$root/build/release/bench/bench_ftp_server}
small_count=${SMALL_COUNT:-1000}
small_size=${SMALL_SIZE:-65536}
large_size=${LARGE_SIZE:-1073741824}
zsize=${ZSIZE:-268435456}
sessions=${SESSIONS:-100}
runs=${RUNS:-3}
rows=${ROWS:-large small modez many}
old_bin=${OLD_BIN:-}
servers=(ours vsftpd)
[[ -n $old_bin ]] && servers+=(old)
curl_data=()
[[ ${CURL_DATA:-passive} == active ]] && curl_data=(-P 127.0.0.1)

bench_build "$bin" bench_ftp_server
for tool in vsftpd lftp curl; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

bench_setup ftpsrvbench

# vsftpd: anonymous with write rights on its root; ours: one account on its home.
mkdir -p "$work/vs/pub" "$work/ours/pub" "$work/old/pub"
start_vsftpd "$work/vs"
vs_port=$vsftpd_port
vs_pid=${pids[-1]}
our_port=$(free_port)
"$bin" "$work/ours" "$our_port" bench benchpw z >"$work/ours.log" 2>&1 &
pids+=($!)
our_pid=$!
wait_port "$our_port"
old_port=0 old_pid=0
if [[ -n $old_bin ]]; then
    old_port=$(free_port)
    "$old_bin" "$work/old" "$old_port" bench benchpw z >"$work/old.log" 2>&1 &
    pids+=($!)
    old_pid=$!
    wait_port "$old_port"
fi

# CPU seconds of a server so far: user + system of the process and of the
# children it has reaped (vsftpd reaps each session's process when it ends).
cpu_of() { # server
    local pid
    case $1 in vsftpd) pid=$vs_pid ;; old) pid=$old_pid ;; *) pid=$our_pid ;; esac
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15 + $16 + $17) / hz }' "/proc/$pid/stat"
}
folder() { case $1 in vsftpd) echo "$work/vs/pub" ;; old) echo "$work/old/pub" ;; *) echo "$work/ours/pub" ;; esac; }
port_of() { case $1 in vsftpd) echo "$vs_port" ;; old) echo "$old_port" ;; *) echo "$our_port" ;; esac; }
login() { [[ $1 == vsftpd ]] && echo "anonymous,x" || echo "bench,benchpw"; }
curl_user() { [[ $1 == vsftpd ]] && echo "anonymous:x" || echo "bench:benchpw"; }

data_small="$work/data-small"
data_large="$work/data-large"
data_z="$work/data-z"
[[ $rows == *small* || $rows == *many* ]] && { mkdir -p "$data_small"
    head -c $((small_count * small_size)) /dev/urandom | split -b "$small_size" -a 4 -d - "$data_small/f"; }
[[ $rows == *large* ]] && { mkdir -p "$data_large"; head -c "$large_size" /dev/urandom >"$data_large/large.bin"; }
[[ $rows == *modez* ]] && { mkdir -p "$data_z"
    (yes "2026-12-13 22:40:00 rule 17 moved /data/in/report-000123.csv to /archive/2026/12/ (65536 bytes)" || true) \
        | head -c "$zsize" >"$data_z/log.txt"; }

# One row, one server, one client: the wall time in seconds, or FAILED.
run_one() { # row dir server client
    local row=$1 dir=$2 server=$3 client=$4
    local remote; remote="$(folder "$server")/t"
    local out="$work/out" port; port=$(port_of "$server")
    local data
    case $row in small | many) data=$data_small ;; large) data=$data_large ;; modez) data=$data_z ;; esac
    rm -rf "$remote" "$out"
    mkdir -p "$remote" "$out"
    # Every server serves the same copy (hard links): separate copies sit on
    # memory pages scattered differently, and a copy whose pages are
    # scattered costs the sender up to twice the CPU time per byte (page
    # cache look-ups), whichever server sends it.
    [[ $dir == get ]] && ln "$data"/* "$remote/"
    local url="ftp://127.0.0.1:$port/pub/t/" start end
    sync
    start=$(date +%s.%N)
    case $row/$client in
    many/ftplib)
        # One process with a thread per session: 100 client processes
        # starting at once would measure the machine's process start-up.
        local user password elapsed
        IFS=, read -r user password <<<"$(login "$server")"
        elapsed=$(/usr/bin/python3 "$root/bench/ftp_sessions.py" 127.0.0.1 "$port" "$user" "$password" pub/t "$out" \
            "$sessions" "$small_count" 2>"$work/sessions.err") || { sed "s/^/$server: /" "$work/sessions.err" >&2; echo FAILED; return; }
        [[ $(find "$out" -type f -size "${small_size}c" | wc -l) -eq $sessions ]] || { echo FAILED; return; }
        echo "$elapsed"
        return
        ;;
    */curl)
        local config="$work/curl.cfg"
        : >"$config"
        for f in "$data"/*; do
            local n=${f##*/}
            if [[ $dir == get ]]; then printf 'url = "%s%s"\noutput = "%s/%s"\n' "$url" "$n" "$out" "$n"
            else printf 'upload-file = "%s"\nurl = "%s%s"\n' "$f" "$url" "$n"; fi
        done >>"$config"
        curl -s -S -u "$(curl_user "$server")" "${curl_data[@]}" -K "$config"
        ;;
    */lftp)
        # lftp turns MODE Z on by itself wherever FEAT offers it: only the modez row wants it.
        local setup="set ftp:ssl-allow no; set net:max-retries 1; set ftp:use-mode-z false"
        [[ $row == modez ]] && setup="set ftp:ssl-allow no; set net:max-retries 1; set ftp:use-mode-z true"
        if [[ $dir == get ]]; then lftp -e "$setup; mirror --parallel=1 pub/t $out; quit" -p "$port" -u "$(login "$server")" 127.0.0.1 >/dev/null
        else lftp -e "$setup; mirror -R --parallel=1 $data pub/t; quit" -p "$port" -u "$(login "$server")" 127.0.0.1 >/dev/null; fi
        ;;
    esac
    end=$(date +%s.%N)
    local got; got=$([[ $dir == get ]] && echo "$out" || echo "$remote")
    diff -rq "$data" "$got" >/dev/null || { echo FAILED; return; }
    echo "$end - $start" | bc
}

# One run: "seconds cpu-seconds" of the server, or FAILED.
measure() { # row dir server client
    local c0 c1 t
    c0=$(cpu_of "$3")
    t=$(run_one "$@")
    sleep 0.2 # vsftpd reaps the session's process
    c1=$(cpu_of "$3")
    [[ $t == FAILED ]] && { echo FAILED; return; }
    echo "$t $(echo "$c1 - $c0" | bc)"
}

column() { # field(1 time, 2 cpu) "runs": the median, or FAILED
    grep -q FAILED <<<"$2" && { echo FAILED; return; }
    printf '%.3f' "$(tr ';' '\n' <<<"$2" | awk -v f="$1" 'NF { print $f }' | median)"
}

# The run-by-run view of the same row: the median of each run's own ratio (the
# two servers of one run sit side by side in time, so a drift of the machine's
# speed between runs does not enter it) and in how many runs ours was faster,
# e.g. "1.04 5/7". A machine whose speed swings within seconds moves the
# medians of the columns before it by 20-40 % between sets; this one moves less.
paired() { # "runs of ours" "runs of vsftpd"
    { grep -q FAILED <<<"$1" || grep -q FAILED <<<"$2"; } && { echo -; return; }
    paste -d' ' <(tr ';' '\n' <<<"$1" | awk 'NF { print $1 }') <(tr ';' '\n' <<<"$2" | awk 'NF { print $1 }') \
        | awk '$1 > 0 { r = $2 / $1; print r; if (r > 1) won++; n++ } END { print "won " won + 0 "/" n > "/dev/stderr" }' \
        2>"$work/won" | median | xargs printf '%.2f'
    printf ' %s' "$(awk '{ print $2 }' "$work/won")"
}

ratio() { [[ $1 == FAILED || $2 == FAILED || $(echo "$1 == 0" | bc) == 1 ]] && echo - || printf '%.2f' "$(echo "$2 / $1" | bc -l)"; }

old_head=()
[[ -n $old_bin ]] && old_head=(old ratio cpu-old ratio)
printf '%-6s %-4s %-6s %10s %10s %7s %-10s %9s %9s %7s' row dir client ours vsftpd ratio paired cpu-ours cpu-vs ratio
[[ -n $old_bin ]] && printf ' %10s %7s %9s %7s' "${old_head[@]}"
echo
for row in $rows; do
    case $row in
    modez) cases=("get lftp") ;;
    many) cases=("get ftplib") ;;
    *) cases=("get lftp" "get curl" "put lftp" "put curl") ;;
    esac
    for c in "${cases[@]}"; do
        read -r dir client <<<"$c"
        declare -A runs_of=()
        for run in $(seq "$runs"); do
            # Every other run the other way round, so that no server always
            # comes first (right after the previous run's files were removed).
            order=("${servers[@]}")
            ((run % 2 == 0)) && mapfile -t order < <(printf '%s\n' "${servers[@]}" | tac)
            for server in "${order[@]}"; do
                runs_of[$server]+="$(measure "$row" "$dir" "$server" "$client");"
            done
        done
        # A server with a failed run shows FAILED in its own columns only.
        o=$(column 1 "${runs_of[ours]}") v=$(column 1 "${runs_of[vsftpd]}")
        oc=$(column 2 "${runs_of[ours]}") vc=$(column 2 "${runs_of[vsftpd]}")
        shown_client=$client
        [[ $row == modez ]] && shown_client="$client*"
        printf '%-6s %-4s %-6s %10s %10s %7s %-10s %9s %9s %7s' "$row" "$dir" "$shown_client" "$o" "$v" \
            "$(ratio "$o" "$v")" "$(paired "${runs_of[ours]}" "${runs_of[vsftpd]}")" "$oc" "$vc" "$(ratio "$oc" "$vc")"
        if [[ -n $old_bin ]]; then
            p=$(column 1 "${runs_of[old]}") pc=$(column 2 "${runs_of[old]}")
            printf ' %10s %7s %9s %7s' "$p" "$(ratio "$o" "$p")" "$pc" "$(ratio "$oc" "$pc")"
        fi
        echo
        unset runs_of
    done
done
[[ $rows == *modez* ]] && echo "* not like for like: ours sends MODE Z (deflate at zlib's fastest level), vsftpd plain bytes"
true
