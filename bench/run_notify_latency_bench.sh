#!/usr/bin/env bash
# The latency of a notified file as a user sees it: the service program runs
# one moving rule that watches its source folder by change notification;
# a 4 KiB file is written beside the folder and renamed into it, and the
# time from the rename until the file lies complete in the destination
# folder (its final name appears only once it is complete) is taken, polled
# every 0.2 ms from outside. Trials are spaced by a random pause, so that a
# file also arrives while the rule is still busy with the events its own
# move of the previous file caused. Prints p50, p90, p99 and the maximum.
#
#   bench/run_notify_latency_bench.sh
#
# Settings (environment):
#   BENCH_SRV    the service program                 default build/release/service/TraveskoSrv
#   BENCH_DIR    where the program and folders lie   default /var/tmp (a disk: the copies are flushed)
#   TRIALS       files                               default 30
#   PAUSE_MS     the pause between trials: random in [PAUSE_MS/2, PAUSE_MS]   default 300
#
# Goal: p99 at most 20 ms on a quiet machine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
srv=${BENCH_SRV:-$root/build/release/service/TraveskoSrv}
base=${BENCH_DIR:-/var/tmp}
trials=${TRIALS:-30}
pause=${PAUSE_MS:-300}

if [ ! -x "$srv" ]; then
    echo "Building the release preset ($srv is missing)" >&2
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target TraveskoSrv >/dev/null)
fi

dir=$(mktemp -d "$base/travesko-notify.XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
chmod 700 "$dir"
mkdir -p -m 700 "$dir/run" "$dir/in" "$dir/out" "$dir/stage"
cp "$srv" "$dir/BenchSrv"
printf '%s\r\n' "[Options]" "UnicodeIniFile=1" "Qty=1" "RegExLastId=1" \
    "[FrameVidaDi1Common]" "RegExFileId=1" "DisplayName=Notified" "DisableScanTime=1" "UseMRChangeNotify=1" \
    "[FrameVidaDi1Input]" "ReadDir=$dir/in" "VidaDi2Function=0" \
    "[FrameVidaDi1Output]" "EnaVidaDi=1" "WriteDirListCnt=0" "WriteDirList=$dir/out/;" >"$dir/BenchSrv.ini"
RUNTIME_DIRECTORY="$dir/run" TMPDIR="$dir/run" "$dir/BenchSrv" >"$dir/log" 2>&1 &
pid=$!
for _ in $(seq 1 2000); do
    grep -q ' rules loaded from ' "$dir/log" 2>/dev/null && break
    sleep 0.01
done
grep -q ' rules loaded from ' "$dir/log" || { echo "the service did not start" >&2; cat "$dir/log" >&2; exit 1; }
sleep 0.5

python3 - "$dir" "$trials" "$pause" <<'PY'
import os, random, sys, time
base, trials, pause = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = b"x" * 4096
took = []
for i in range(trials):
    name = "notified%04d.dat" % i
    staged = os.path.join(base, "stage", name)
    with open(staged, "wb") as f:
        f.write(data)
    target = os.path.join(base, "out", name)
    t0 = time.monotonic()
    os.rename(staged, os.path.join(base, "in", name))
    while True:
        try:
            if os.stat(target).st_size == len(data):
                break
        except FileNotFoundError:
            pass
        if time.monotonic() - t0 > 10:
            sys.exit("file %s not delivered within 10 s" % name)
        time.sleep(0.0002)
    took.append((time.monotonic() - t0) * 1000)
    time.sleep(random.uniform(pause / 2000, pause / 1000))
took.sort()
at = lambda q: took[min(len(took) - 1, int(q * (len(took) - 1) + 0.5))]
print("notified file, %d trials: p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms"
      % (len(took), at(0.5), at(0.9), at(0.99), took[-1]))
PY
