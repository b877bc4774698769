#!/usr/bin/env bash
# The FTP browser listing one folder of COUNT entries, against lftp ("cls -l",
# which parses the listing as the browser does) and curl (the LIST reply
# only) listing the same folder of the same vsftpd on 127.0.0.1. Runs are
# interleaved; medians; ratio = tool time / browser time (above 1: the
# browser is faster).
#
#   bench/run_ftp_browser_bench.sh
#
# Rows:
#   whole   start the program, connect, log in, list the folder, show or
#           print it, end (wall time of each process)
#   relist  the browser alone, connected: one refresh from the request to the
#           listing painted (LIST read and parsed, model filled and sorted);
#           the goal is under one second for 10,000 entries
#
# Settings (environment): COUNT (10000), RUNS (5, median shown), BENCH_BIN
# (build/release/bench/bench_ftp_browser), BENCH_DIR (work folder, default
# /dev/shm). The browser runs offscreen unless QT_QPA_PLATFORM says otherwise.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${BENCH_BIN:-$root/build/release/bench/bench_ftp_browser}
count=${COUNT:-10000}
runs=${RUNS:-5}
base=${BENCH_DIR:-/dev/shm}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

if [[ ! -x $bin ]]; then
    echo "Building $bin ..." >&2
    (cd "$root" && cmake --preset release -DTRAVESKO_BUILD_BENCH=ON >/dev/null \
        && cmake --build --preset release --target bench_ftp_browser >/dev/null)
fi
for tool in vsftpd lftp curl; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "$base/ftpbrowserbench.XXXXXX")
vs_pid=
cleanup() {
    [[ -n $vs_pid ]] && kill "$vs_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.05; done; }

# The folder: files of a few sizes and names of a few lengths, some folders.
mkdir -p "$work/vs/pub/big"
chmod 555 "$work/vs"
/usr/bin/python3 - "$work/vs/pub/big" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    name = os.path.join(folder, f"report-{i:06d}{'-archived' * (i % 3)}.{('csv', 'txt', 'pdf', 'xml')[i % 4]}")
    if i % 50 == 0:
        os.mkdir(name + ".d")
    else:
        with open(name, "wb") as f:
            f.truncate((i * 7919) % 1000000)
PY

port=$(free_port)
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
no_anon_password=YES
anon_root=$work/vs
write_enable=NO
local_enable=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
connect_from_port_20=NO
CONF
vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
vs_pid=$!
wait_port "$port"

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }
median() { sort -g | awk '{a[NR]=$1} END {if (NR==0) print "-"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

declare -A whole=()
relist=""
for run in $(seq "$runs"); do
    # The browser's whole run lists once (no refresh).
    start=$(now)
    out=$("$bin" 127.0.0.1 "$port" anonymous x pub/big 0 2>"$work/browser.err") \
        || { echo "browser failed:" >&2; cat "$work/browser.err" >&2; exit 1; }
    whole[browser]+="$(since "$start") "
    rows=$(awk '/^connect/ {print $4}' <<<"$out")
    # The browser shows ".." and every entry.
    [[ $rows -eq $((count + 1)) ]] || { echo "browser listed $rows rows, not $((count + 1))" >&2; exit 1; }

    start=$(now)
    n=$(lftp -e "set ftp:use-mode-z false; set net:max-retries 1; cls -1 pub/big; quit" -p "$port" -u anonymous,x 127.0.0.1 | wc -l)
    whole[lftp]+="$(since "$start") "
    [[ $n -eq $count ]] || { echo "lftp listed $n entries" >&2; exit 1; }

    start=$(now)
    n=$(curl -s -S "ftp://127.0.0.1:$port/pub/big/" | wc -l)
    whole[curl]+="$(since "$start") "
    [[ $n -eq $count ]] || { echo "curl listed $n entries" >&2; exit 1; }

    # The browser's own refresh, connected.
    out=$("$bin" 127.0.0.1 "$port" anonymous x pub/big 1 2>"$work/browser.err") \
        || { echo "browser failed:" >&2; cat "$work/browser.err" >&2; exit 1; }
    relist+="$(awk '/^relist/ {print $2 / 1000}' <<<"$out") "
done

m() { tr ' ' '\n' <<<"$1" | grep -v '^$' | median; }
b=$(m "${whole[browser]}")
echo "Listing $count entries from vsftpd on 127.0.0.1, $runs interleaved runs, medians (s):"
printf '%-7s %10s %10s %10s %12s %12s\n' row browser lftp curl lftp/browser curl/browser
printf '%-7s %10.3f %10.3f %10.3f %12.2f %12.2f\n' whole "$b" "$(m "${whole[lftp]}")" "$(m "${whole[curl]}")" \
    "$(echo "$(m "${whole[lftp]}") / $b" | bc -l)" "$(echo "$(m "${whole[curl]}") / $b" | bc -l)"
printf '%-7s %10.3f %10s %10s   (goal: under 1 s from reply to display)\n' relist "$(m "$relist")" - -
