#!/usr/bin/python3
"""SESSIONS FTP sessions at once against one server, for the "many" row of
run_ftp_server_bench.sh: each thread logs in, lists FOLDER, fetches one of its
files into OUT and quits; all start together (a barrier once every session is
logged in is not wanted: the log-ins are part of the load). Prints the wall
time in seconds from the start of the first session to the end of the last,
or exits 1 naming the first session that failed.

    ftp_sessions.py HOST PORT USER PASSWORD FOLDER OUT SESSIONS COUNT

Session i fetches file "f%04d" % (i % COUNT) as OUT/i. The time-out is long
(300 s): a server whose listen queue overflows under the burst makes its
clients wait for SYN retries (1, 3, 7, ... 127 s), which belongs in its time.
"""
import ftplib
import sys
import threading
import time

host, port, user, password, folder, out = sys.argv[1:7]
sessions, count = int(sys.argv[7]), int(sys.argv[8])
errors = []
start_gate = threading.Event()


def session(i):
    step = "start"
    began = time.monotonic()
    try:
        start_gate.wait()
        with ftplib.FTP() as ftp:
            step = "connect"
            ftp.connect(host, int(port), timeout=300)
            step = "login"
            ftp.login(user, password)
            step = "cwd"
            ftp.cwd(folder)
            lines = []
            step = "list"
            ftp.retrlines("LIST", lines.append)
            if not lines:
                raise RuntimeError("empty listing")
            step = "retr"
            with open(f"{out}/{i}", "wb") as f:
                ftp.retrbinary(f"RETR f{i % count:04d}", f.write)
    except Exception as e:  # noqa: BLE001 - every failure ends the row as FAILED
        errors.append(f"session {i}: {step} after {time.monotonic() - began:.1f} s: {e!r}")


threads = [threading.Thread(target=session, args=(i,)) for i in range(sessions)]
for t in threads:
    t.start()
began = time.monotonic()
start_gate.set()
for t in threads:
    t.join()
elapsed = time.monotonic() - began
if errors:
    print(errors[0], file=sys.stderr)
    sys.exit(1)
print(f"{elapsed:.6f}")
