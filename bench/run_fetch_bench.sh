#!/usr/bin/env bash
# A moving rule fetching every file of a server folder into a local folder
# (bench_rule_fetch: the rule's source job, its getter and its scan-and-move
# cycle, as the programs run it) against `rclone move` from the same folder,
# over FTP (vsftpd) and SFTP, all on 127.0.0.1, and prints the median times
# and rclone's ratio to ours (above 1: the rule is faster).
#
#   bench/run_fetch_bench.sh
#
# Settings (environment):
#   COUNT, SIZE   default 1000 files of 65536 bytes
#   RUNS          runs per tool, interleaved; the median is shown (default 3)
#   MODES         of "ftp sftp" (default both)
#   BENCH_BIN     default build/release/bench/bench_rule_fetch
#   BENCH_DIR     work folder, default /dev/shm (tmpfs: the disk stays out of it)
#   RCLONE_FLAGS  rclone's extra flags (default none: its defaults, 4 transfers at once)
#
# The SFTP server is OpenSSH's sftp-server behind the tests' paramiko login
# (tests/platform/ssh_peers/password_sshd.py): a rule logs in to an SFTP
# server with the password of its location, and the system's sshd checks
# passwords against system accounts, which this script does not change. Both
# tools go through that same server, so its own cost is in both times.
# The folder is filled again before every run; a tool that is not installed
# is skipped and named.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root=$bench_root
bin=${BENCH_BIN:-$root/build/release/bench/bench_rule_fetch}
count=${COUNT:-1000}
size=${SIZE:-65536}
runs=${RUNS:-3}
modes=${MODES:-ftp sftp}
read -r -a rclone_flags <<<"${RCLONE_FLAGS:-}"

bench_build "$bin" bench_rule_fetch
bench_setup fetchbench

mkdir -p "$work/master"
for ((i = 0; i < count; i++)); do head -c "$size" </dev/urandom >"$work/master/f$(printf %06d "$i").dat"; done

tools=(ours)
if command -v rclone >/dev/null; then tools+=(rclone); else echo "skipped (not installed): rclone"; fi

for mode in $modes; do
    if [[ $mode == ftp ]]; then
        command -v vsftpd >/dev/null || { echo "skipped (not installed): vsftpd"; continue; }
        mkdir -p "$work/ftproot/pub"
        start_vsftpd "$work/ftproot"
        port=$vsftpd_port
        remote="$work/ftproot/pub/in"
        # vsftpd runs as this user without a chroot: the login folder is anon_root, paths are absolute.
        location="[FTP]anonymous:bench@127.0.0.1:$port$remote"
        ours_args=(Ftp.GetPassive=1)
        rclone_src=(:ftp:pub/in --ftp-host 127.0.0.1 --ftp-port "$port" --ftp-user anonymous
            --ftp-pass "$(rclone obscure bench 2>/dev/null || echo x)")
    else
        start_sftp "$work/sftproot" || continue
        port=$sftp_port
        remote="$work/sftproot/in"
        location="[SFTP]bench:bench pass@127.0.0.1:$port$remote"
        ours_args=()
        rclone_src=(":sftp:$remote" --sftp-host 127.0.0.1 --sftp-port "$port" --sftp-user bench
            --sftp-pass "$(rclone obscure 'bench pass' 2>/dev/null || echo x)" --sftp-disable-hashcheck)
    fi

    declare -A times=()
    for ((r = 0; r < runs; r++)); do
        for tool in "${tools[@]}"; do
            rm -rf "$remote" "$work/to" "$work/settings" && cp -r "$work/master" "$remote" && mkdir -p "$work/to" && sync
            t0=$(date +%s.%N)
            case $tool in
            ours) "$bin" "$location" "$work/to" "$work/settings" "$count" "${ours_args[@]}" >/dev/null ;;
            rclone) rclone move "${rclone_src[@]}" "${rclone_flags[@]}" "$work/to" ;;
            esac
            t1=$(date +%s.%N)
            got=$(find "$work/to" -type f | wc -l)
            left=$(find "$remote" -type f | wc -l)
            [[ $got -eq $count && $left -eq 0 ]] || { echo "$mode $tool: $got fetched, $left left" >&2; exit 1; }
            cmp -s "$work/master/f000000.dat" "$work/to/f000000.dat" || { echo "$mode $tool: content differs" >&2; exit 1; }
            times[$tool]+="$(echo "$t1 - $t0" | bc)"$'\n'
        done
    done
    echo "== $mode: $count files of $size bytes moved into a local folder, $runs runs, median seconds (ratio = tool / ours)"
    ours=$(printf '%s' "${times[ours]}" | median)
    for tool in "${tools[@]}"; do
        m=$(printf '%s' "${times[$tool]}" | median)
        printf '%-7s %8.3f s   ratio %.2f\n' "$tool" "$m" "$(echo "$m / $ours" | bc -l)"
    done
    unset times
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    pids=()
done
