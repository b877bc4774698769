#!/usr/bin/env bash
# The remote roads over a link with latency: a moving rule fetching from and
# delivering to FTP (vsftpd) and SFTP (OpenSSH's sftp-server), against
# `rclone move` with its defaults, `lftp mirror --Remove-source-files -P 4`
# (`mirror -R` for delivering) and, for the single large file, OpenSSH's
# sftp. Servers and clients run in a network namespace of the script's own,
# where every packet on the loopback is held back DELAY milliseconds each
# way: with netem where the kernel has it, else by an NFQUEUE rule and
# net_delay (bench/net_delay.cpp), which releases each queued packet after
# the delay. The large row runs under a tbf bandwidth cap. The measured round
# trip (ping) is printed beside each delay's results. Needs root (the
# namespace, iptables, tc).
#
#   sudo bench/run_wan_bench.sh
#
# Settings (environment):
#   DELAYS        one-way delays in ms, 0 = plain loopback (default "0 10 50")
#   SETS          of "small medium large" (default "small medium large")
#                 small: COUNT files of SIZE bytes (default 1000 of 65536);
#                 medium: 100 files of 1 MiB in 10 folders; large: one file
#                 of LARGE bytes (default 1 GiB), only at LARGE_DELAYS
#   LARGE_DELAYS  delays the large row runs at (default "50")
#   RATE          the cap of the large row (default 100mbit; "" for none)
#   DIRECTIONS    of "fetch deliver" (default both)
#   MODES         of "ftp sftp" (default both)
#   RUNS          runs per tool, interleaved, median shown (default 3);
#                 RUNS_LARGE for the large row (default 1)
#   TOOLS         of "ours rclone lftp sftp" (default all that are installed)
#   BENCH_BASE    a build folder of an older commit (its bench/bench_rule_fetch
#                 and bench/bench_rule_move), run interleaved as the row "base"
#   BENCH_DIR     work folder, default /dev/shm
#   OURS_EXTRA    further Section.Key=Value settings of the rule, blank-separated
#
# Ratio = tool's median / ours (above 1: the rule is faster). The rule's
# times are those of bench_rule_fetch / bench_rule_move (the rule's source
# job or scan-and-move cycle with its getter or delivery, loaded from a
# settings file as the programs load it), timed from outside like the peers.
# The SFTP server is OpenSSH's sftp-server behind the tests' paramiko
# password login, for every tool alike; OpenSSH's sftp and lftp get the
# password through SSH_ASKPASS. A tool that is not installed is skipped and
# named. The packages: iproute2, iptables, iputils-ping, rclone, lftp,
# vsftpd, openssh-client, python3-paramiko (deps/debian-packages.txt).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
release=$bench_root/build/release/bench
fetch_bin=$release/bench_rule_fetch
move_bin=$release/bench_rule_move
delay_bin=$release/net_delay

if [[ -z ${WAN_NAMESPACE:-} ]]; then
    [[ $EUID -eq 0 ]] || { echo "run_wan_bench.sh: needs root (a network namespace, iptables, tc)" >&2; exit 1; }
    for tool in ip tc iptables ping; do
        command -v "$tool" >/dev/null || { echo "run_wan_bench.sh: not installed: $tool" >&2; exit 1; }
    done
    if [[ " ${TOOLS:-ours} " == *" ours "* ]]; then
        bench_build "$fetch_bin" bench_rule_fetch
        bench_build "$move_bin" bench_rule_move
    fi
    bench_build "$delay_bin" net_delay
    ns=travesko-wan-$$
    ip netns add "$ns"
    trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
    ip netns exec "$ns" ip link set lo up
    status=0
    WAN_NAMESPACE=$ns ip netns exec "$ns" "$0" "$@" || status=$?
    exit "$status"
fi

# From here on inside the namespace.
count=${COUNT:-1000}
size=${SIZE:-65536}
large=${LARGE:-1073741824}
delays=${DELAYS:-0 10 50}
sets=${SETS:-small medium large}
large_delays=${LARGE_DELAYS:-50}
rate=${RATE-100mbit}
directions=${DIRECTIONS:-fetch deliver}
modes=${MODES:-ftp sftp}
runs=${RUNS:-3}
runs_large=${RUNS_LARGE:-1}
base=${BENCH_BASE:-}

bench_setup wanbench
delay_pid=

# The link: DELAY ms each way on every loopback packet, RATE (or none).
set_link() {
    local delay=$1 cap=$2
    [[ -n $delay_pid ]] && { kill "$delay_pid" 2>/dev/null || true; wait "$delay_pid" 2>/dev/null || true; }
    delay_pid=
    tc qdisc del dev lo root 2>/dev/null || true
    iptables -t mangle -F OUTPUT
    iptables -t mangle -F PREROUTING
    local parent=root
    if ((delay > 0)); then
        if tc qdisc add dev lo root handle 1: netem delay "${delay}ms" limit 100000 2>/dev/null; then
            parent="parent 1:"
        else
            # TCP is held back where the loopback delivers it (PREROUTING), as
            # a far network would: the sending socket has let go of the packet
            # by then. Held back in OUTPUT, the packet still counted against
            # its socket's small-queue limit (about two 64 KiB segments), which
            # capped every tool's single stream near 40 Mbit/s at 50 ms. Ping
            # stays in OUTPUT: the loopback's echo reply does not pass
            # PREROUTING, so there it would show one way only.
            iptables -t mangle -A PREROUTING -i lo -p tcp -j NFQUEUE --queue-num 0 --queue-bypass
            iptables -t mangle -A OUTPUT -o lo -p icmp -j NFQUEUE --queue-num 0 --queue-bypass
            # Real-time priority: on a busy machine a late wake-up would add to every delay.
            chrt -f 10 "$delay_bin" 0 "$delay" >"$work/net_delay.out" 2>&1 &
            delay_pid=$!
            for _ in $(seq 100); do grep -q ready "$work/net_delay.out" 2>/dev/null && break; sleep 0.02; done
        fi
    fi
    if [[ -n $cap ]]; then
        # The bucket holds a few of the loopback's 64 KiB segments; the queue a
        # round trip's worth at the cap.
        # shellcheck disable=SC2086
        tc qdisc add dev lo $parent handle 2: tbf rate "$cap" burst 256kb latency 300ms
    fi
}

round_trip() { ping -c 5 -i 0.2 -q 127.0.0.1 | awk -F/ '/^rtt/ {print $5}'; }

# The data, made once: small (flat), medium (10 folders), large (one file).
mkdir -p "$work/master"
for set in $sets; do
    case $set in
    small)
        mkdir -p "$work/master/small"
        head -c $((count * size)) /dev/urandom | split -b "$size" -a 6 -d - "$work/master/small/f"
        ;;
    medium)
        for d in $(seq 0 9); do
            mkdir -p "$work/master/medium/d$d"
            head -c $((10 << 20)) /dev/urandom | split -b $((1 << 20)) -a 3 -d - "$work/master/medium/d$d/m"
        done
        ;;
    large)
        mkdir -p "$work/master/large"
        head -c "$large" /dev/urandom >"$work/master/large/large.bin"
        ;;
    esac
done

have() { command -v "$1" >/dev/null || { echo "skipped (not installed): $1"; return 1; }; }
wanted() { [[ " ${TOOLS:-ours rclone lftp sftp} " == *" $1 "* ]]; }
ours_ok=0 rclone_ok=0 lftp_ok=0 sftp_ok=0
wanted ours && ours_ok=1
wanted rclone && have rclone && rclone_ok=1
wanted lftp && have lftp && lftp_ok=1
wanted sftp && have sftp && sftp_ok=1
printf '#!/bin/sh\necho "bench pass"\n' >"$work/askpass" && chmod 700 "$work/askpass"

mkdir -p "$work/ftproot/pub"
have vsftpd && start_vsftpd "$work/ftproot" && ftp_port=$vsftpd_port
start_sftp "$work/sftproot" && ssh_port=$sftp_port
ftp_remote=$work/ftproot/pub/x
sftp_remote=$work/sftproot/x
ftp_pass=$(rclone obscure bench 2>/dev/null || echo x)
sftp_pass=$(rclone obscure 'bench pass' 2>/dev/null || echo x)
ssh_opts=(-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=no
    -o PreferredAuthentications=password -o LogLevel=ERROR)

# run_tool TOOL DIRECTION MODE SET: one timed run; prints the seconds.
run_tool() {
    local tool=$1 direction=$2 mode=$3 set=$4 remote location rclone_remote bin
    if [[ $mode == ftp ]]; then
        remote=$ftp_remote
        location="[FTP]anonymous:bench@127.0.0.1:$ftp_port$remote"
        rclone_remote=(:ftp:pub/x --ftp-host 127.0.0.1 --ftp-port "$ftp_port" --ftp-user anonymous --ftp-pass "$ftp_pass")
        lftp_open=(-p "$ftp_port" -u anonymous,bench 127.0.0.1)
        lftp_dir=pub/x
        ours_extra=(Ftp.GetPassive=1 Ftp.PutPassive=1)
    else
        remote=$sftp_remote
        location="[SFTP]bench:bench pass@127.0.0.1:$ssh_port$remote"
        rclone_remote=(":sftp:$remote" --sftp-host 127.0.0.1 --sftp-port "$ssh_port" --sftp-user bench
            --sftp-pass "$sftp_pass" --sftp-disable-hashcheck)
        lftp_open=("sftp://bench:bench%20pass@127.0.0.1:$ssh_port")
        lftp_dir=$remote
        ours_extra=()
    fi
    # The folders of the medium set are kept on the other side.
    [[ $set == medium ]] && ours_extra+=(Input.IncSubDir=1 Output.SubDir=1 Output.FtpSubDir=1)
    # shellcheck disable=SC2206
    ours_extra+=(${OURS_EXTRA:-})
    rm -rf "$remote" "$work/local" "$work/settings"
    if [[ $direction == fetch ]]; then
        cp -r "$work/master/$set" "$remote" && mkdir -p "$work/local"
    else
        cp -r "$work/master/$set" "$work/local" && mkdir -p "$remote"
    fi
    sync
    local expected t0 t1
    expected=$(find "$work/master/$set" -type f | wc -l)
    local lftp_setup="set net:max-retries 1; set ftp:ssl-allow no; set sftp:connect-program 'ssh -a -x ${ssh_opts[*]}'"
    t0=$(date +%s.%N)
    case $tool:$direction in
    ours:fetch | base:fetch)
        bin=$fetch_bin && [[ $tool == base ]] && bin=$base/bench/bench_rule_fetch
        "$bin" "$location" "$work/local" "$work/settings" "$expected" "${ours_extra[@]}" >/dev/null ;;
    ours:deliver | base:deliver)
        bin=$move_bin && [[ $tool == base ]] && bin=$base/bench/bench_rule_move
        "$bin" "$work/local" "$location" "$work/settings" "${ours_extra[@]}" >/dev/null ;;
    rclone:fetch) rclone move "${rclone_remote[@]}" "$work/local" ;;
    rclone:deliver) rclone move "$work/local" "${rclone_remote[@]}" ;;
    lftp:fetch) SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force setsid -w lftp -e \
        "$lftp_setup; mirror --Remove-source-files -P 4 $lftp_dir $work/local; quit" "${lftp_open[@]}" >/dev/null ;;
    lftp:deliver) SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force setsid -w lftp -e \
        "$lftp_setup; mirror -R --Remove-source-files -P 4 $work/local $lftp_dir; quit" "${lftp_open[@]}" >/dev/null ;;
    sftp:fetch) SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force setsid -w sftp -q "${ssh_opts[@]}" -P "$ssh_port" \
        -b - bench@127.0.0.1 >/dev/null <<<"get $remote/large.bin $work/local/
rm $remote/large.bin" ;;
    sftp:deliver) SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force setsid -w sftp -q "${ssh_opts[@]}" -P "$ssh_port" \
        -b - bench@127.0.0.1 >/dev/null <<<"put $work/local/large.bin $remote/" && rm "$work/local/large.bin" ;;
    esac
    t1=$(date +%s.%N)
    local to=$remote from=$work/local
    [[ $direction == fetch ]] && to=$work/local from=$remote
    local got left
    got=$(find "$to" -type f | wc -l)
    left=$(find "$from" -type f | wc -l)
    if [[ $got -ne $expected || $left -ne 0 ]]; then
        echo "$direction $mode $set $tool: $got of $expected moved, $left left" >&2
        return 1
    fi
    local first
    first=$(cd "$work/master/$set" && find . -type f | sort | head -1)
    cmp -s "$work/master/$set/$first" "$to/$first" || { echo "$direction $mode $set $tool: content differs" >&2; return 1; }
    echo "$t1 - $t0" | bc
}

for delay in $delays; do
    for set in $sets; do
        cap=
        if [[ $set == large ]]; then
            [[ " $large_delays " == *" $delay "* ]] || continue
            cap=$rate
        fi
        set_link "$delay" "$cap"
        rtt=$(round_trip)
        n=$runs && [[ $set == large ]] && n=$runs_large
        for direction in $directions; do
            for mode in $modes; do
                [[ $mode == ftp && -z ${ftp_port:-} ]] && continue
                [[ $mode == sftp && -z ${ssh_port:-} ]] && continue
                tools=()
                ((ours_ok)) && tools+=(ours)
                [[ -n $base ]] && tools+=(base)
                ((rclone_ok)) && tools+=(rclone)
                ((lftp_ok)) && tools+=(lftp)
                [[ $set == large && $mode == sftp ]] && ((sftp_ok)) && tools+=(sftp)
                declare -A times=()
                for ((r = 0; r < n; r++)); do
                    for tool in "${tools[@]}"; do
                        t=$(run_tool "$tool" "$direction" "$mode" "$set") || t=
                        [[ -n $t ]] && times[$tool]+="$t"$'\n'
                    done
                done
                echo "== $direction $mode $set: delay ${delay} ms each way (ping rtt ${rtt} ms)${cap:+, cap $cap}, $n run(s), median s (ratio = tool / ${tools[0]})"
                ours=$(printf '%s' "${times[${tools[0]}]:-}" | median)
                for tool in "${tools[@]}"; do
                    m=$(printf '%s' "${times[$tool]:-}" | median)
                    if [[ $m == - || $ours == - ]]; then printf '%-7s %8s\n' "$tool" "$m"
                    else printf '%-7s %8.3f s   ratio %.2f\n' "$tool" "$m" "$(echo "$m / $ours" | bc -l)"; fi
                done
                unset times
            done
        done
    done
done
set_link 0 ""
