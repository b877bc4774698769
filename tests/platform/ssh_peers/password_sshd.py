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
Several faults are separated by ",".
"""
import os
import socket
import struct
import subprocess
import sys
import threading

import paramiko

SFTP_SERVER = "/usr/lib/openssh/sftp-server"
SSH_FXP_REMOVE = 13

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

        def to_server():
            pending = b""
            while True:
                data = channel.recv(65536)
                if not data:
                    break
                if FAULTS:
                    pending += data
                    data = b""
                    while len(pending) >= 5:
                        (length,) = struct.unpack(">I", pending[:4])
                        if len(pending) < 4 + length:
                            break
                        kind, packet = remove_fault(pending[: 4 + length])
                        pending = pending[4 + length :]
                        data += packet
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
            while True:
                data = os.read(proc.stdout.fileno(), 65536)
                if not data:
                    break
                if not cut.is_set():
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
