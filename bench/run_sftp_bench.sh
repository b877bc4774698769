#!/usr/bin/env bash
# Gets and puts the same data over SFTP with our client (bench_sftp), with
# OpenSSH's sftp and with rclone, against one sshd of the script's own on
# 127.0.0.1 (its own host key, config and authorized_keys in a temporary
# folder, stopped by its pid), and prints the median times and their ratios.
#
#   bench/run_sftp_bench.sh
#
# Settings (environment):
#   BENCH_DISK    where the data and the targets lie      default /var/tmp
#   BENCH_BIN     our helper program                      default build/release/bench/bench_sftp
#   SMALL_COUNT, SMALL_SIZE   the small-file set          default 1000 files of 65536 bytes
#   LARGE_COUNT, LARGE_SIZE   the large-file set          default 1 file of 1073741824 bytes
#   RUNS          runs per tool, interleaved; the median is shown   default 3
#   SETS          the sets to run, of small and large              default "small large"
#   RCLONE_FLAGS  rclone's flags        default "--sftp-disable-hashcheck" (else rclone runs md5sum
#                 over a new SSH login for every file, which measures sshd's logins, not SFTP;
#                 its other defaults stay, so it moves 4 files at once)
#
# Every tool logs in with the same key and gets the same files; targets are
# emptied and the page cache written out (sync) before each run. A ratio is
# the tool's time over ours: above 1 ours is faster. A tool that is not
# installed is skipped and named.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
disk=${BENCH_DISK:-/var/tmp}
bin=${BENCH_BIN:-$root/build/release/bench/bench_sftp}
small_count=${SMALL_COUNT:-1000}
small_size=${SMALL_SIZE:-65536}
large_count=${LARGE_COUNT:-1}
large_size=${LARGE_SIZE:-1073741824}
runs=${RUNS:-3}
sets=${SETS:-small large}
read -r -a rclone_flags <<<"${RCLONE_FLAGS---sftp-disable-hashcheck}"

if [[ ! -x $bin ]]; then
    echo "Building $bin ..." >&2
    (cd "$root" && cmake --preset release -DTRAVESKO_BUILD_BENCH=ON >/dev/null \
        && cmake --build --preset release --target bench_sftp >/dev/null)
fi

work=$(mktemp -d "$disk/sftp-bench.XXXXXX")
sshd_pid=
cleanup() {
    if [[ -n $sshd_pid ]]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

user=$(id -un)
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
[[ $(id -u) -eq 0 ]] && mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

make_set() { # dir count size
    mkdir -p "$1"
    for ((i = 0; i < $2; i++)); do
        head -c "$3" </dev/urandom >"$1/f$(printf %06d "$i").dat"
    done
}

ssh_opts=(-o "UserKnownHostsFile=$work/openssh_known_hosts" -o StrictHostKeyChecking=accept-new
    -o BatchMode=yes -i "$work/user_key" -P "$port")
export RCLONE_CONFIG_BENCH_TYPE=sftp RCLONE_CONFIG_BENCH_HOST=127.0.0.1 RCLONE_CONFIG_BENCH_PORT=$port \
    RCLONE_CONFIG_BENCH_USER=$user RCLONE_CONFIG_BENCH_KEY_FILE=$work/user_key

# run <tool> <get|put> <from> <to>: prints the seconds
run() {
    local tool=$1 op=$2 from=$3 to=$4 t0 t1
    rm -rf "$to" && mkdir -p "$to" && sync
    t0=$(date +%s.%N)
    case $tool in
    ours) "$bin" "$op" "$port" "$user" "$work/user_key" "$work/known_hosts" "$from" "$to" >/dev/null ;;
    sftp)
        if [[ $op == get ]]; then
            printf 'lcd %s\nget %s/*\n' "$to" "$from" | sftp -q "${ssh_opts[@]}" -b - "$user@127.0.0.1" >/dev/null
        else
            printf 'cd %s\nput %s/*\n' "$to" "$from" | sftp -q "${ssh_opts[@]}" -b - "$user@127.0.0.1" >/dev/null
        fi ;;
    rclone)
        if [[ $op == get ]]; then rclone copy "${rclone_flags[@]}" "bench:$from" "$to"
        else rclone copy "${rclone_flags[@]}" "$from" "bench:$to"; fi ;;
    esac
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

tools=(ours)
for tool in sftp rclone; do
    if command -v "$tool" >/dev/null; then tools+=("$tool"); else echo "skipped (not installed): $tool"; fi
done

for set in $sets; do
    if [[ $set == small ]]; then count=$small_count size=$small_size; else count=$large_count size=$large_size; fi
    data="$work/data-$set"
    make_set "$data" "$count" "$size"
    declare -A times=()
    for ((r = 0; r < runs; r++)); do
        for tool in "${tools[@]}"; do
            times[$tool-get]+="$(run "$tool" get "$data" "$work/got")"$'\n'
            [[ $(find "$work/got" -type f | wc -l) -eq $count ]] || { echo "$tool get: files missing" >&2; exit 1; }
            times[$tool-put]+="$(run "$tool" put "$data" "$work/put")"$'\n'
            [[ $(find "$work/put" -type f | wc -l) -eq $count ]] || { echo "$tool put: files missing" >&2; exit 1; }
        done
    done
    echo "== $set: $count files of $size bytes, $runs runs, median seconds (ratio = tool / ours)"
    for op in get put; do
        ours=$(printf '%s' "${times[ours-$op]}" | median)
        for tool in "${tools[@]}"; do
            m=$(printf '%s' "${times[$tool-$op]}" | median)
            printf '%-4s %-7s %8.3f s   ratio %.2f\n' "$op" "$tool" "$m" "$(echo "$m / $ours" | bc -l)"
        done
    done
    unset times
    rm -rf "$data" "$work/got" "$work/put"
done
