#!/usr/bin/python3
"""SESSIONS FTP sessions at once against one server, for the "many" row of
run_ftp_server_bench.sh: each thread logs in, lists FOLDER, fetches one of its
files into OUT and quits; all start together (a barrier once every session is
logged in is not wanted: the log-ins are part of the load). Prints the wall
time in seconds from the start of the first session to the end of the last,
or exits 1 naming the first session that failed.

    ftp_sessions.py HOST PORT USER PASSWORD FOLDER OUT SESSIONS COUNT [CONNECTING]

Session i fetches file "f%04d" % (i % COUNT) as OUT/i. The time-out is long
(300 s): a server whose listen queue overflows under the burst makes its
clients wait for SYN retries (1, 3, 7, ... 127 s), which belongs in its time.

At most CONNECTING sessions (32) wait for their greeting at once; the others
queue in this process, so every session still runs at the same time but no
burst of connection attempts outgrows a listen queue. vsftpd listens with a
queue of 32, fixed in the program. Beyond it the kernel answers with SYN
cookies and drops the client's final ACK while the accept queue is full; the
client then holds an established connection the server never sees and waits
for a greeting that never comes (nothing is retransmitted), so one burst of
100 cost vsftpd a 300 s time-out in place of a figure.
"""
import ftplib
import sys
import threading
import time

host, port, user, password, folder, out = sys.argv[1:7]
sessions, count = int(sys.argv[7]), int(sys.argv[8])
connecting = threading.BoundedSemaphore(int(sys.argv[9]) if len(sys.argv) > 9 else 32)
errors = []
start_gate = threading.Event()


def session(i):
    step = "start"
    began = time.monotonic()
    try:
        start_gate.wait()
        with ftplib.FTP() as ftp:
            step = "connect"
            with connecting:  # released once the greeting is read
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
