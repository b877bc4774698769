#!/usr/bin/env bash
# The script engine against Free Pascal (fpc, Delphi mode, compiled) and
# python3 on the same three small programs: a string-building loop, an
# arithmetic loop, a TStringList sort. Runs interleaved, prints each tool's
# median time and the ratio to ours (above 1: the other tool is slower).
# Then ExecutePSC per call for a 20-line "On Destination" script compiled once
# (goal: under 50 microseconds), and the CPU share of 1,000 idle rules with a
# scheduled event each (goal: under 1 % of one core).
#
#   bench/run_script_bench.sh
#
# Settings (environment): RUNS (default 5), BENCH_SCRIPT (the helper, default
# build/release/bench/bench_script), IDLE_SECONDS (default 20).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_SCRIPT:-$root/build/release/bench/bench_script}
runs=${RUNS:-5}
idle=${IDLE_SECONDS:-20}
if [ ! -x "$bin" ]; then
    (cd "$root" && cmake --preset release -DTRAVESKO_BUILD_BENCH=ON >/dev/null \
        && cmake --build --preset release --target bench_script >/dev/null)
fi
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The programs: the body is the same Pascal for ours and fpc.
cat >"$work/strings.body" <<'PAS'
var s: string; i: Integer;
begin s := ''; for i := 1 to 2000000 do s := s + IntToStr(i mod 10); Print(IntToStr(Length(s))); end.
PAS
# The Python programs run inside a function, as CPython's fast paths want.
cat >"$work/strings.py" <<'PY'
def main():
    s = ''
    for i in range(1, 2000001):
        s += str(i % 10)
    print(len(s))
main()
PY
cat >"$work/arith.body" <<'PAS'
var x: Int64; i: Integer;
begin x := 0; for i := 1 to 20000000 do x := (x * 31 + i) mod 1000003; Print(IntToStr(x)); end.
PAS
cat >"$work/arith.py" <<'PY'
def main():
    x = 0
    for i in range(1, 20000001):
        x = (x * 31 + i) % 1000003
    print(x)
main()
PY
cat >"$work/sort.body" <<'PAS'
var l: TStringList; i: Integer;
begin l := TStringList.Create; for i := 1 to 300000 do l.Add(IntToStr((i * 7919) mod 100003)); l.Sort;
  Print(l[0] + ' ' + l[l.Count - 1]); l.Free; end.
PAS
cat >"$work/sort.py" <<'PY'
def main():
    l = []
    for i in range(1, 300001):
        l.append(str((i * 7919) % 100003))
    l.sort(key=str.lower)
    print(l[0], l[-1])
main()
PY

have_fpc=0
command -v fpc >/dev/null && have_fpc=1
for p in strings arith sort; do
    cp "$work/$p.body" "$work/$p.pas"
    if [ $have_fpc = 1 ]; then
        { printf '{$mode delphi}{$H+}\nuses Classes, SysUtils;\nprocedure Print(const S: string); begin WriteLn(S); end;\n'
          cat "$work/$p.body"; } >"$work/${p}_fpc.pas"
        (cd "$work" && fpc -O2 -v0 "${p}_fpc.pas" >/dev/null)
    fi
done

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

printf '%-8s %10s %10s %10s %9s %9s\n' program ours fpc python3 fpc/ours py/ours
for p in strings arith sort; do
    : >"$work/t.ours"; : >"$work/t.fpc"; : >"$work/t.py"
    for _ in $(seq "$runs"); do   # interleaved, so a load change hits every tool alike
        seconds "$bin" run "$work/$p.pas" >>"$work/t.ours"
        [ $have_fpc = 1 ] && seconds "$work/${p}_fpc" >>"$work/t.fpc"
        seconds "$python" "$work/$p.py" >>"$work/t.py"
    done
    ours=$(median <"$work/t.ours")
    py=$(median <"$work/t.py")
    if [ $have_fpc = 1 ]; then
        fpc=$(printf '%.3f' "$(median <"$work/t.fpc")")
        ratio=$(printf '%.2f' "$(echo "$fpc / $ours" | bc -l)")
    else
        fpc=-; ratio=-
    fi
    printf '%-8s %10.3f %10s %10.3f %9s %9.2f\n' "$p" "$ours" "$fpc" "$py" "$ratio" "$(echo "$py / $ours" | bc -l)"
done

echo
echo "ExecutePSC, 20-line On Destination script compiled once:"
"$bin" psc 200000
echo
echo "1000 rules with a scheduled event each, idle for ${idle} s:"
"$bin" idle 1000 "$idle"
