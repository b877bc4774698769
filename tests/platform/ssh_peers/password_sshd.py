"""An SSH server for the SFTP client's password-login tests.

OpenSSH's sshd checks passwords against the system's accounts, which the
tests do not change; this server (paramiko) accepts one user and password of
the test's choosing and runs OpenSSH's sftp-server for the "sftp" subsystem,
relaying the channel's bytes to it. 127.0.0.1 only.

    password_sshd.py <port> <host key file> <user> <password> <folder> [faults]

faults, for the tests of a group's deletes (names are the last component):
    refuse:<text>  a REMOVE of a name holding <text> is refused (the relay
                   asks sftp-server to remove the name's folder instead,
                   which unlink(2) never does);
    drop:<text>    the first REMOVE of a name holding <text> ends the
                   session: sftp-server gets every request up to and with
                   it and carries them out, but no reply not yet relayed
                   reaches the client; what came after it is dropped.
for the upload tests (names are the last component of an OPEN's or STAT's name):
    sizelie:<text> a STAT of a name holding <text>, or an FSTAT of a handle
                   opened on one, is answered with one byte more than the
                   file holds;
    closelast:<text>
                   the reply to the CLOSE of a handle opened on such a name
                   is held back until a STAT of that name is answered, and
                   sent after that reply (replies in another order than the
                   requests; a client that waits for the CLOSE's reply
                   before its STAT waits for ever);
    cutclose:<text>
                   at the CLOSE of a handle opened on such a name, once
                   every request before it is answered, the file loses its
                   last byte before sftp-server closes it (a server that
                   holds fewer bytes after its close than it acknowledged);
    log:<path>     each request's type (and for OPEN, STAT, LSTAT and RENAME
                   the last component of its first name) is appended to <path>;
for an OPEN that comes right behind a RENAME on its session while that
RENAME's reply has not been relayed (a client that opens its next upload in
the flight of the rename before it, not after its reply):
    behind:<path>  the name it opens (last component) is appended to <path>;
    aheadrefuse:<text>
                   such an OPEN of a name holding <text> is refused (the relay
                   asks sftp-server to open the name in a folder that is not
                   there);
    aheaddrop:<text>
                   the first such OPEN of a name holding <text> (one a
                   server run) ends the session: sftp-server gets every request before it (the
                   RENAME too) and carries them out, but no reply not yet
                   relayed reaches the client, and the OPEN goes nowhere.
Several faults are separated by ",".
"""
import os
import socket
import struct
import subprocess
import sys
import threading
import time

import paramiko

SFTP_SERVER = "/usr/lib/openssh/sftp-server"
SSH_FXP_OPEN = 3
SSH_FXP_CLOSE = 4
SSH_FXP_LSTAT = 7
SSH_FXP_FSTAT = 8
SSH_FXP_STAT = 17
SSH_FXP_REMOVE = 13
SSH_FXP_RENAME = 18
SSH_FXP_HANDLE = 102
SSH_FXP_ATTRS = 105
REQUEST_NAMES = {3: "OPEN", 4: "CLOSE", 5: "READ", 6: "WRITE", 7: "LSTAT", 8: "FSTAT", 9: "SETSTAT",
                 10: "FSETSTAT", 11: "OPENDIR", 12: "READDIR", 13: "REMOVE", 14: "MKDIR", 15: "RMDIR",
                 16: "REALPATH", 17: "STAT", 18: "RENAME"}

FAULTS = []  # (kind, text) pairs
dropped = set()  # names whose REMOVE already ended a session
dropped_lock = threading.Lock()


def remove_fault(packet):
    """The fault for one whole packet: (None or "refuse" or "drop", packet)."""
    if not FAULTS or packet[4] != SSH_FXP_REMOVE:
        return None, packet
    (length,) = struct.unpack(">I", packet[9:13])
    name = packet[13 : 13 + length]
    last = name.rsplit(b"/", 1)[-1]
    for kind, text in FAULTS:
        if text not in last:
            continue
        if kind == "refuse":
            parent = name.rsplit(b"/", 1)[0] or b"/"
            body = packet[4:9] + struct.pack(">I", len(parent)) + parent
            return "refuse", struct.pack(">I", len(body)) + body
        if kind == "drop":
            with dropped_lock:
                if name in dropped:
                    continue
                dropped.add(name)
            return "drop", packet
    return None, packet


def ahead_fault(behind, packet):
    """The fault for one request; `behind`: it came right behind a RENAME
    not answered yet. (None or "aheadrefuse" or "aheaddrop", packet)."""
    if not behind or packet[4] != SSH_FXP_OPEN:
        return None, packet
    name = first_string(packet)
    last = name.rsplit(b"/", 1)[-1]
    for path in fault_text("behind"):
        with open(path, "a", encoding="utf8") as f:
            f.write(os.fsdecode(last) + "\n")
    for kind, text in FAULTS:
        if text not in last:
            continue
        if kind == "aheadrefuse":
            missing = name.rsplit(b"/", 1)[0] + b"/.not-there/" + last
            body = packet[4:9] + struct.pack(">I", len(missing)) + missing + packet[13 + len(name) :]
            return "aheadrefuse", struct.pack(">I", len(body)) + body
        if kind == "aheaddrop":
            with dropped_lock:
                if b"\0aheaddrop" in dropped:
                    continue
                dropped.add(b"\0aheaddrop")
            return "aheaddrop", packet
    return None, packet


def fault_text(kind):
    return [text for k, text in FAULTS if k == kind]


def first_string(packet):
    """The first string after a request's type and id."""
    (length,) = struct.unpack(">I", packet[9:13])
    return packet[13 : 13 + length]


class UploadTap:
    """The upload faults of one session: the names handles were opened on,
    the FSTATs whose replies lie or wait, and the request log."""

    def __init__(self):
        self.lock = threading.Lock()
        self.opens = {}  # OPEN request id -> name
        self.handles = {}  # handle -> name
        self.lying = set()  # FSTAT ids answered one byte long
        self.late = {}  # CLOSE id -> name, its reply held for a STAT of the name
        self.releasing = set()  # STAT ids whose reply lets the held ones go
        self.holding = set()  # names whose CLOSE reply is held or on its way
        self.held = b""
        self.paths = {}  # handle -> the whole name it was opened on
        self.due = set()  # request ids not answered yet

    def forward(self, packet):
        """The bytes sftp-server gets for one request: a CLOSE of a cutclose
        handle first cuts the file's last byte."""
        if packet[4] == SSH_FXP_CLOSE:
            (rid,) = struct.unpack(">I", packet[5:9])
            with self.lock:
                path = self.paths.get(first_string(packet), b"")
            if path and any(text in path.rsplit(b"/", 1)[-1] for text in fault_text("cutclose")):
                # The WRITEs before it are carried out first.
                for _ in range(500):
                    with self.lock:
                        if self.due <= {rid}:
                            break
                    time.sleep(0.01)
                with open(path, "r+b") as f:
                    f.truncate(max(os.fstat(f.fileno()).st_size - 1, 0))
        return packet

    def request(self, packet):
        kind = packet[4]
        (rid,) = struct.unpack(">I", packet[5:9])
        for path in fault_text("log"):
            line = REQUEST_NAMES.get(kind, str(kind))
            if kind in (3, 7, 17, 18):
                line += " " + os.fsdecode(first_string(packet).rsplit(b"/", 1)[-1])
            with open(path, "a", encoding="utf8") as f:
                f.write(line + "\n")
        with self.lock:
            self.due.add(rid)
            if kind == SSH_FXP_OPEN:
                self.opens[rid] = first_string(packet)
            elif kind == SSH_FXP_CLOSE:
                name = self.handles.get(first_string(packet), b"")
                if any(text in name for text in fault_text("closelast")):
                    self.late[rid] = name
                    self.holding.add(name)
            elif kind in (SSH_FXP_FSTAT, SSH_FXP_STAT, SSH_FXP_LSTAT):
                if kind == SSH_FXP_FSTAT:
                    name = self.handles.get(first_string(packet), b"")
                else:
                    name = first_string(packet).rsplit(b"/", 1)[-1]
                if any(text in name for text in fault_text("sizelie")):
                    self.lying.add(rid)
                if kind == SSH_FXP_STAT and name in self.holding:
                    self.releasing.add(rid)


    def reply(self, packet):
        """The bytes to send for one reply packet (maybe none yet)."""
        kind = packet[4]
        (rid,) = struct.unpack(">I", packet[5:9])
        with self.lock:
            self.due.discard(rid)
            if kind == SSH_FXP_HANDLE and rid in self.opens:
                path = self.opens.pop(rid)
                self.handles[first_string(packet)] = path.rsplit(b"/", 1)[-1]
                self.paths[first_string(packet)] = path
            if kind == SSH_FXP_ATTRS and rid in self.lying:
                self.lying.discard(rid)
                (flags,) = struct.unpack(">I", packet[9:13])
                if flags & 1:
                    (size,) = struct.unpack(">Q", packet[13:21])
                    packet = packet[:13] + struct.pack(">Q", size + 1) + packet[21:]
            if rid in self.late:
                del self.late[rid]
                self.held += packet
                return b""
            if rid not in self.releasing:
                return packet
            self.releasing.discard(rid)
            self.holding.clear()
            out = packet + self.held
            self.held = b""
            return out


def split_packets(pending):
    """Whole packets off the front of `pending`, and the rest."""
    packets = []
    while len(pending) >= 5:
        (length,) = struct.unpack(">I", pending[:4])
        if len(pending) < 4 + length:
            break
        packets.append(pending[: 4 + length])
        pending = pending[4 + length :]
    return packets, pending


class Server(paramiko.ServerInterface):
    def __init__(self, user, password, folder):
        self.user, self.password, self.folder = user, password, folder

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        if username == self.user and password == self.password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_subsystem_request(self, channel, name):
        if name != "sftp":
            return False
        proc = subprocess.Popen([SFTP_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=self.folder)

        cut = threading.Event()
        tap = UploadTap()

        def to_server():
            pending = b""
            first = True  # INIT carries a version, not an id
            previous = None  # the type of the request before
            rename = None  # the id of the last RENAME
            while True:
                data = channel.recv(65536)
                if not data:
                    break
                if FAULTS:
                    pending += data
                    data = b""
                    packets, pending = split_packets(pending)
                    for whole in packets:
                        first_packet = first
                        if not first:
                            tap.request(whole)
                        first = False
                        kind, packet = remove_fault(whole)
                        if kind is None and not first_packet:
                            with tap.lock:
                                behind = previous == SSH_FXP_RENAME and rename in tap.due
                            kind, packet = ahead_fault(behind, packet)
                        previous = whole[4]
                        if previous == SSH_FXP_RENAME:
                            (rename,) = struct.unpack(">I", whole[5:9])
                        if kind == "aheaddrop":
                            cut.set()
                            break
                        if packet[4] == SSH_FXP_CLOSE and data:
                            # What came before a CLOSE reaches sftp-server first.
                            proc.stdin.write(data)
                            proc.stdin.flush()
                            data = b""
                        data += packet if first_packet else tap.forward(packet)
                        first_packet = False
                        if kind == "drop":
                            cut.set()
                            break
                proc.stdin.write(data)
                proc.stdin.flush()
                if cut.is_set():
                    # sftp-server carries out what it got, then the session ends.
                    proc.stdin.close()
                    proc.wait()
                    channel.get_transport().close()
                    return
            proc.stdin.close()

        def to_client():
            pending = b""
            first = True  # VERSION carries a version, not an id
            while True:
                data = os.read(proc.stdout.fileno(), 65536)
                if not data:
                    break
                if FAULTS:
                    pending += data
                    data = b""
                    packets, pending = split_packets(pending)
                    for packet in packets:
                        data += packet if first else tap.reply(packet)
                        first = False
                if data and not cut.is_set():
                    channel.sendall(data)
            try:
                channel.close()
            except (OSError, EOFError, paramiko.SSHException):
                pass  # the session was ended already (a drop)

        threading.Thread(target=to_server, daemon=True).start()
        threading.Thread(target=to_client, daemon=True).start()
        return True


def main():
    port, key_file, user, password, folder = sys.argv[1:6]
    if len(sys.argv) > 6 and sys.argv[6]:
        for fault in sys.argv[6].split(","):
            kind, text = fault.split(":", 1)
            FAULTS.append((kind, os.fsencode(text)))
    host_key = paramiko.Ed25519Key(filename=key_file)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
    listener.listen(5)
    print("listening", flush=True)
    while True:
        conn, _ = listener.accept()
        # Replies go out at once: with Nagle's algorithm a reply written in
        # two pieces waits for the client's delayed ACK (40 ms a request).
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        transport = paramiko.Transport(conn)
        transport.add_server_key(host_key)
        try:
            transport.start_server(server=Server(user, password, folder))
        except (paramiko.SSHException, EOFError, OSError):
            # A port probe, or a client that left (or was killed) during
            # the handshake: the server goes on with the next one.
            transport.close()


if __name__ == "__main__":
    main()
