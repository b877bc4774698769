"""An SSH server for the SFTP client's password-login tests.

OpenSSH's sshd checks passwords against the system's accounts, which the
tests do not change; this server (paramiko) accepts one user and password of
the test's choosing and runs OpenSSH's sftp-server for the "sftp" subsystem,
relaying the channel's bytes to it. 127.0.0.1 only.

    password_sshd.py <port> <host key file> <user> <password> <folder>
"""
import os
import socket
import subprocess
import sys
import threading

import paramiko

SFTP_SERVER = "/usr/lib/openssh/sftp-server"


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

        def to_server():
            while True:
                data = channel.recv(65536)
                if not data:
                    break
                proc.stdin.write(data)
                proc.stdin.flush()
            proc.stdin.close()

        def to_client():
            while True:
                data = os.read(proc.stdout.fileno(), 65536)
                if not data:
                    break
                channel.sendall(data)
            channel.close()

        threading.Thread(target=to_server, daemon=True).start()
        threading.Thread(target=to_client, daemon=True).start()
        return True


def main():
    port, key_file, user, password, folder = sys.argv[1:6]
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
        except (paramiko.SSHException, EOFError):
            # A port probe, or a client that left during the handshake.
            transport.close()


if __name__ == "__main__":
    main()
