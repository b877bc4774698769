"""An FTP server for the rule's getter and module tests, on the client
tests' pyftpdlib fault server (its faults, MODE Z and checksums), plus:

  getter_ftp_server.py FAULT_SERVER_DIR PORT ROOT FEATURES LOG

- FEATURES: the checksum commands FEAT lists, comma-separated ("XSHA1,XMD5",
  "none"); the others are refused; "nosize" among them leaves the size
  fact out of MLSD lines (a server whose listing tells no sizes); "single"
  refuses a second login while one session is logged in (421 to USER);
- XSHA1/XMD5/XCRC of a name starting "bad-" answer a wrong checksum;
- every command but PASS is appended to LOG, one line each;
- after the reply to DELE of a name starting "drop-" the control connection
  is closed (a server lost in the middle of a folder); of a name starting
  "late-drop-", 0.2 s after that reply (a close the client sees only later);
- folders are listed in name order, so a test knows which file comes first;
- a "slow-" file is throttled only when sent from its start: a RETR after
  REST (a resumed download) runs at full speed, so that a test which stops
  a download and resumes it waits only for the part it stops.
"""

import sys

sys.path.insert(0, sys.argv[1])

import fault_server  # noqa: E402
from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402

FEATURES = []
NO_SIZE = False
LOG = None


class SortedFS(fault_server.HostileFS):
    def listdir(self, path):
        return sorted(super().listdir(path))


class Handler(fault_server.Handler):
    proto_cmds = dict(fault_server.Handler.proto_cmds)
    abstracted_fs = SortedFS

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._extra_feats = ["MODE Z"] + FEATURES
        if NO_SIZE:
            self._current_facts = [f for f in self._current_facts if f != "size"]

    single = False
    logged_in = 0  # sessions logged in, across the handlers
    _counted = False

    def on_login(self, username):
        Handler.logged_in += 1
        self._counted = True

    def on_disconnect(self):
        if self._counted:
            Handler.logged_in -= 1
            self._counted = False

    def pre_process_command(self, line, cmd, arg):
        if cmd != "PASS":
            with open(LOG, "a", encoding="utf8", errors="surrogateescape") as f:
                f.write(line + "\n")
        if cmd == "USER" and Handler.single and Handler.logged_in > 0:
            self.respond("421 One session at a time.")
            self.close_when_done()
            return None
        if cmd in ("XSHA1", "XMD5", "XCRC") and cmd not in FEATURES:
            self.respond("502 Command not implemented.")
            return None
        return super().pre_process_command(line, cmd, arg)

    def _checksum(self, path, kind):
        real = super()._checksum(path, kind)
        if fault_server.os.path.basename(path).startswith("bad-"):
            return "0" * len(real)
        return real

    # The client tests' server sets `slow` for every RETR of a "slow-" name;
    # its data channel asks for it block by block.
    _slow = False
    _resumed = False

    @property
    def slow(self):
        return self._slow and not self._resumed

    @slow.setter
    def slow(self, value):
        self._slow = value

    def ftp_RETR(self, file):
        self._resumed = self._restart_position > 0
        return super().ftp_RETR(file)

    def ftp_DELE(self, path):
        result = super().ftp_DELE(path)
        name = fault_server.os.path.basename(path)
        if name.startswith("drop-"):
            self.close_when_done()
        elif name.startswith("late-drop-"):
            self.ioloop.call_later(0.2, self.close)
        return result


def main():
    global FEATURES, NO_SIZE, LOG
    port, root = int(sys.argv[2]), sys.argv[3]
    flags = sys.argv[4].split(",")
    NO_SIZE = "nosize" in flags
    Handler.single = "single" in flags
    FEATURES = [f for f in flags if f and f not in ("none", "nosize", "single")]
    LOG = sys.argv[5]
    authorizer = DummyAuthorizer()
    authorizer.add_user("anna", "se cr@t:", root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
