#!/usr/bin/env bash
# A moving rule delivering a local folder to a server (bench_rule_move with
# an "[FTP]" or "[SFTP]" destination: the rule's scan-and-move cycle and its
# upload client, as the programs run them) against `rclone move` and
# `lftp mirror -R --Remove-source-files` to the same server on the same data,
# over FTP and FTPS (vsftpd) and SFTP, all on 127.0.0.1. Prints the median
# times and each tool's time divided by the rule's (above 1: the rule is
# faster).
#
#   bench/run_deliver_bench.sh
#
# Settings (environment):
#   COUNT, SIZE   the small files: default 1000 of 65536 bytes
#   LARGE         the size of the one large file, default 1073741824
#   ROWS          of "small large" (default both)
#   MODES         of "ftp ftps sftp" (default all)
#   RUNS          runs per tool, interleaved; the median is shown (default 3)
#   BENCH_BIN     default build/release/bench/bench_rule_move
#   BENCH_BASE    another bench_rule_move (a build of an older commit), run
#                 interleaved as the row "base" with the same settings
#   BENCH_DIR     work folder, default /dev/shm (tmpfs: the disk stays out of it)
#   RCLONE_FLAGS  rclone's extra flags (default none: its defaults, 4 transfers at once)
#
# Each tool runs with its defaults (rclone: 4 transfers at once; lftp: one);
# the rule sends one file after the other over one session. The SFTP server
# is OpenSSH's sftp-server behind the tests' paramiko password login (the
# rule logs in with its location's password); lftp is left out there, since
# its SFTP runs the ssh program, which wants a key or a terminal. The source
# is filled again from a master copy before every run; a tool that is not
# installed is skipped and named.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bin=${BENCH_BIN:-$bench_root/build/release/bench/bench_rule_move}
count=${COUNT:-1000}
size=${SIZE:-65536}
large=${LARGE:-1073741824}
rows=${ROWS:-small large}
modes=${MODES:-ftp ftps sftp}
runs=${RUNS:-3}
read -r -a rclone_flags <<<"${RCLONE_FLAGS:-}"
base_bin=${BENCH_BASE:-}

bench_build "$bin" bench_rule_move
bench_setup deliverbench

mkdir -p "$work/master/small" "$work/master/large"
for row in $rows; do
    if [[ $row == small ]]; then
        head -c $((count * size)) /dev/urandom | split -b "$size" -a 6 -d - "$work/master/small/f"
    else
        head -c "$large" /dev/urandom >"$work/master/large/large.bin"
    fi
done

have() { command -v "$1" >/dev/null || { echo "skipped (not installed): $1"; return 1; }; }
rclone_ok=0 lftp_ok=0
have rclone && rclone_ok=1
have lftp && lftp_ok=1
make_certificate "$work"

for mode in $modes; do
    tools=(ours)
    [[ -n $base_bin ]] && tools+=(base)
    ((rclone_ok)) && tools+=(rclone)
    [[ $mode != sftp ]] && ((lftp_ok)) && tools+=(lftp)
    if [[ $mode == sftp ]]; then
        start_sftp "$work/sftproot" || continue
        port=$sftp_port
        remote="$work/sftproot/out"
        location="[SFTP]bench:bench pass@127.0.0.1:$port$remote"
        ours_args=()
        rclone_to=(":sftp:$remote" --sftp-host 127.0.0.1 --sftp-port "$port" --sftp-user bench
            --sftp-pass "$(rclone obscure 'bench pass' 2>/dev/null || echo x)" --sftp-disable-hashcheck)
    else
        have vsftpd || continue
        rm -rf "$work/ftproot" && mkdir -p "$work/ftproot/pub"
        if [[ $mode == ftps ]]; then start_vsftpd "$work/ftproot" "$work/cert.pem" "$work/key.pem"
        else start_vsftpd "$work/ftproot"; fi
        port=$vsftpd_port
        # vsftpd runs as this user without a chroot: the rule's folder is absolute,
        # the tools' is below the login folder (anon_root).
        remote="$work/ftproot/pub/out"
        location="[FTP]anonymous:bench@127.0.0.1:$port$remote"
        ours_args=(Ftp.PutPassive=1)
        rclone_to=(:ftp:pub/out --ftp-host 127.0.0.1 --ftp-port "$port" --ftp-user anonymous
            --ftp-pass "$(rclone obscure bench 2>/dev/null || echo x)")
        lftp_setup="set net:max-retries 1; set ftp:use-mode-z false; set ftp:ssl-allow no"
        if [[ $mode == ftps ]]; then
            ours_args+=(Ftp.PutSecType=2)
            # rclone's TLS 1.3 fails against vsftpd ("tls: illegal parameter"):
            # its own switch for such servers puts it on TLS 1.2.
            rclone_to+=(--ftp-explicit-tls --ftp-no-check-certificate --ftp-disable-tls13)
            lftp_setup="set net:max-retries 1; set ftp:use-mode-z false; set ftp:ssl-force true"
            lftp_setup+="; set ftp:ssl-protect-data true; set ssl:verify-certificate no"
        fi
    fi

    for row in $rows; do
        expected=$(find "$work/master/$row" -type f | wc -l)
        first=$(cd "$work/master/$row" && ls | head -1)
        declare -A times=()
        for ((r = 0; r < runs; r++)); do
            for tool in "${tools[@]}"; do
                rm -rf "$remote" "$work/src" "$work/settings"
                cp -r "$work/master/$row" "$work/src" && mkdir -p "$remote" && sync
                t0=$(date +%s.%N)
                case $tool in
                ours) "$bin" "$work/src" "$location" "$work/settings" "${ours_args[@]}" >/dev/null ;;
                base) "$base_bin" "$work/src" "$location" "$work/settings" "${ours_args[@]}" >/dev/null ;;
                rclone) rclone move "$work/src" "${rclone_to[@]}" "${rclone_flags[@]}" ;;
                lftp) lftp -e "$lftp_setup; mirror -R --Remove-source-files $work/src pub/out; quit" \
                    -p "$port" -u anonymous,bench 127.0.0.1 >/dev/null ;;
                esac
                t1=$(date +%s.%N)
                got=$(find "$remote" -type f | wc -l)
                left=$(find "$work/src" -type f | wc -l)
                [[ $got -eq $expected && $left -eq 0 ]] \
                    || { echo "$mode $row $tool: $got delivered, $left left" >&2; exit 1; }
                cmp -s "$work/master/$row/$first" "$remote/$first" \
                    || { echo "$mode $row $tool: content differs" >&2; exit 1; }
                times[$tool]+="$(echo "$t1 - $t0" | bc)"$'\n'
            done
        done
        echo "== $mode $row: $expected file(s), $(find "$work/master/$row" -type f -printf '%s\n' | awk '{n += $1} END {print n}') bytes, $runs runs, median seconds (ratio = tool / ours)"
        ours=$(printf '%s' "${times[ours]}" | median)
        for tool in "${tools[@]}"; do
            m=$(printf '%s' "${times[$tool]}" | median)
            printf '%-7s %8.3f s   ratio %.2f\n' "$tool" "$m" "$(echo "$m / $ours" | bc -l)"
        done
        unset times
    done
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    pids=()
done
