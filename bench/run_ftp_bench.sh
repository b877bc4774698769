#!/usr/bin/env bash
# Moves the same files up and down between a local folder and vsftpd on
# 127.0.0.1 with our FTP client (bench_ftp: one session, files one after the
# other, as a rule does), curl, lftp and rclone, over plain FTP and explicit
# FTPS (TLS 1.3, require_ssl_reuse=YES), and prints the median times and each
# tool's ratio to ours (above 1: we are faster).
#
#   bench/run_ftp_bench.sh
#
# Settings (environment):
#   SMALL_COUNT, SMALL_SIZE   default 1000 files of 65536 bytes
#   LARGE_SIZE                one file, default 1073741824 bytes
#   RUNS                      runs per tool; the median is shown (default 3)
#   SETS                      of "small large" (default both)
#   MODES                     of "ftp ftps" (default both)
#   BENCH_BIN                 default build/release/bench/bench_ftp
#   BENCH_DIR                 work folder, default /dev/shm (tmpfs: the disk stays out of it)
#   TOOLS                     the peers run beside ours (default "curl lftp rclone")
#
# Each tool uses one connection and one file at a time (curl: one process for
# all files; lftp: mirror with --parallel=1; rclone: --transfers 1
# --checkers 1). Runs are interleaved: run 1 of every tool, then run 2, ...
# A tool that is not installed is skipped and named.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${BENCH_BIN:-$root/build/release/bench/bench_ftp}
small_count=${SMALL_COUNT:-1000}
small_size=${SMALL_SIZE:-65536}
large_size=${LARGE_SIZE:-1073741824}
runs=${RUNS:-3}
sets=${SETS:-small large}
modes=${MODES:-ftp ftps}
base=${BENCH_DIR:-/dev/shm}

if [[ ! -x $bin ]]; then
    echo "Building $bin ..." >&2
    (cd "$root" && cmake --preset release -DTRAVESKO_BUILD_BENCH=ON >/dev/null \
        && cmake --build --preset release --target bench_ftp >/dev/null)
fi
command -v vsftpd >/dev/null || { echo "vsftpd is not installed" >&2; exit 1; }

work=$(mktemp -d "$base/ftpbench.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj /CN=localhost >/dev/null 2>&1
mkdir -p "$work/root/pub"
chmod 555 "$work/root"

start_vsftpd() { # mode; sets port (not in a subshell: its pid must reach pids)
    local mode=$1
    port=$(free_port)
    {
        echo "listen=YES"; echo "listen_address=127.0.0.1"; echo "listen_port=$port"; echo "background=NO"
        echo "run_as_launching_user=YES"; echo "anonymous_enable=YES"; echo "no_anon_password=YES"
        echo "anon_root=$work/root"; echo "write_enable=YES"; echo "anon_upload_enable=YES"
        echo "anon_mkdir_write_enable=YES"; echo "anon_other_write_enable=YES"; echo "local_enable=NO"
        echo "seccomp_sandbox=NO"; echo "isolate=NO"; echo "isolate_network=NO"; echo "xferlog_enable=NO"
        echo "max_clients=0"; echo "max_per_ip=0"; echo "connect_from_port_20=NO"
        if [[ $mode == ftps ]]; then
            echo "ssl_enable=YES"; echo "allow_anon_ssl=YES"; echo "force_anon_data_ssl=YES"
            echo "force_anon_logins_ssl=YES"; echo "require_ssl_reuse=YES"; echo "ssl_tlsv1=NO"
            echo "rsa_cert_file=$work/cert.pem"; echo "rsa_private_key_file=$work/key.pem"
        fi
    } >"$work/vsftpd-$mode.conf"
    vsftpd "$work/vsftpd-$mode.conf" >"$work/vsftpd-$mode.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.05
    done
}

make_set() { # set -> folder of files
    local set=$1 dir="$work/data-$1"
    mkdir -p "$dir"
    if [[ $set == small ]]; then
        head -c $((small_count * small_size)) /dev/urandom | split -b "$small_size" -a 4 -d - "$dir/f"
    else
        head -c "$large_size" /dev/urandom >"$dir/large.bin"
    fi
    echo "$dir"
}

# One tool, one direction, one mode: the command's wall time in seconds.
run_tool() { # tool direction mode port data
    local tool=$1 dir=$2 mode=$3 port=$4 data=$5
    local remote="$work/root/pub/t" local_out="$work/out"
    rm -rf "$remote" "$local_out"
    mkdir -p "$remote" "$local_out"
    if [[ $dir == get ]]; then cp "$data"/* "$remote/"; fi
    local url="ftp://127.0.0.1:$port/pub/t/" tls=() start end
    sync
    start=$(date +%s.%N)
    case $tool in
    ours)
        local extra=()
        [[ $mode == ftps ]] && extra=(tls "$work/known")
        if [[ $dir == get ]]; then "$bin" get 127.0.0.1 "$port" "$local_out" pub/t "${extra[@]}"
        else "$bin" put 127.0.0.1 "$port" "$data" pub/t "${extra[@]}"; fi
        ;;
    curl)
        [[ $mode == ftps ]] && tls=(--ssl-reqd -k)
        local config="$work/curl.cfg"
        : >"$config"
        for f in "$data"/*; do
            local n=${f##*/}
            if [[ $dir == get ]]; then printf 'url = "%s%s"\noutput = "%s/%s"\n' "$url" "$n" "$local_out" "$n"
            else printf 'upload-file = "%s"\nurl = "%s%s"\n' "$f" "$url" "$n"; fi
        done >>"$config"
        curl -s -S "${tls[@]}" -K "$config"
        ;;
    lftp)
        local setup="set ftp:ssl-allow no"
        [[ $mode == ftps ]] && setup="set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate no"
        if [[ $dir == get ]]; then lftp -e "$setup; mirror --parallel=1 pub/t $local_out; quit" -p "$port" -u anonymous,x 127.0.0.1 >/dev/null
        else lftp -e "$setup; mirror -R --parallel=1 $data pub/t; quit" -p "$port" -u anonymous,x 127.0.0.1 >/dev/null; fi
        ;;
    rclone)
        local flags=(--ftp-host 127.0.0.1 --ftp-port "$port" --ftp-user anonymous --ftp-pass "$(rclone obscure x)"
            --transfers 1 --checkers 1 -q)
        # rclone's TLS 1.3 fails against vsftpd ("tls: illegal parameter"):
        # its own switch for such servers puts it on TLS 1.2.
        [[ $mode == ftps ]] && flags+=(--ftp-explicit-tls --ftp-no-check-certificate --ftp-disable-tls13)
        if [[ $dir == get ]]; then rclone copy "${flags[@]}" :ftp:pub/t "$local_out" 2>/dev/null
        else rclone copy "${flags[@]}" "$data" :ftp:pub/t 2>/dev/null; fi
        ;;
    esac
    end=$(date +%s.%N)
    # Every file must have arrived whole.
    local got=$([[ $dir == get ]] && echo "$local_out" || echo "$remote")
    if ! diff -rq "$data" "$got" >/dev/null; then
        echo "FAILED"
        return
    fi
    echo "$end - $start" | bc
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR==0) print "-"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

tools=(ours)
for t in ${TOOLS:-curl lftp rclone}; do
    if command -v "$t" >/dev/null; then tools+=("$t"); else echo "skipped: $t is not installed" >&2; fi
done

printf '%-6s %-6s %-4s %-7s %10s %8s\n' set mode dir tool seconds ratio
for set in $sets; do
    data=$(make_set "$set")
    for mode in $modes; do
        start_vsftpd "$mode"
        for dir in get put; do
            declare -A times=()
            for run in $(seq "$runs"); do
                for tool in "${tools[@]}"; do
                    times[$tool]+="$(run_tool "$tool" "$dir" "$mode" "$port" "$data") "
                done
            done
            ours=$(tr ' ' '\n' <<<"${times[ours]}" | grep -v '^$' | grep -v FAILED | median)
            for tool in "${tools[@]}"; do
                if grep -q FAILED <<<"${times[$tool]}"; then
                    printf '%-6s %-6s %-4s %-7s %10s %8s\n' "$set" "$mode" "$dir" "$tool" FAILED -
                    continue
                fi
                m=$(tr ' ' '\n' <<<"${times[$tool]}" | grep -v '^$' | median)
                printf '%-6s %-6s %-4s %-7s %10.3f %8.2f\n' "$set" "$mode" "$dir" "$tool" "$m" "$(echo "$m / $ours" | bc -l)"
            done
            unset times
        done
    done
    rm -rf "$data"
done
