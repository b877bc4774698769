"""An FTP server for the rule's delivery tests, on the getter tests' server
(its command log, MODE Z and checksums), plus the faults an upload must
survive, chosen by a word in the name the client stores (a delivery stores
under a temporary name that holds the file's name):

  upload_fault_server.py FAULT_SERVER_DIR PORT ROOT LOG [FLAGS]

FLAGS: "single" refuses a second login while one session is logged in.

- "full-": the disk is full after 4 KiB: the transfer ends with 552 and the
  4 KiB stay in the file, as on a server whose file system ran out;
- "halt-": the server process ends once 4 KiB of the upload arrived (a
  server stopped in the middle of an upload), leaving what it received;
  once only: LOG + ".halted" records it, and a server started again on the
  same LOG takes the upload;
- "sizelie-": SIZE answers one byte more than the file holds;
- "slowput-": the upload is received at 64 KiB/s (a slow link, for stops
  in the middle of uploads on several connections);
- "bye-": the server ends the session after each file: its reply to the
  rename that published a file of that name goes out in one write with a
  "421" (RFC 959 section 4.2), and the control connection closes;
- "rnfrno-": RNFR is refused (550); the RNTO after it then finds no rename
  begun (503, RFC 959 section 4.1.3);
- "rnfrlate-": RNFR is answered (350) after 300 ms;
- "rnfrcut-": at RNFR the server closes the connection without a reply, and
  what came after it is never read.

LOG + ".together" gets the verb of each command that came with the next
one (more bytes were waiting behind it): the client sent them in one flight.
"""

import errno
import os
import sys
import time

import getter_ftp_server  # noqa: E402  (puts FAULT_SERVER_DIR on the path)
import fault_server  # noqa: E402
from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.handlers import _FileReadWriteError, logger  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402

LIMIT = 4096


class FaultyFile:
    """Writes through to the real file until LIMIT bytes, then fails or ends
    the process as the name asks."""

    def __init__(self, file, fault):
        self._file = file
        self._fault = fault
        self._written = 0

    def write(self, data):
        room = LIMIT - self._written
        if len(data) > room:
            self._file.write(data[:max(room, 0)])
            self._file.flush()
            if self._fault == "halt":
                with open(getter_ftp_server.LOG + ".halted", "w"):
                    pass
                os._exit(3)
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        self._written += len(data)
        return self._file.write(data)

    def __getattr__(self, name):
        return getattr(self._file, name)


class DTP(fault_server.TestDTP):
    @property
    def read_limit(self):
        return 64 * 1024 if getattr(self.cmd_channel, "slow_put", False) else 0

    def handle_error(self):
        err = sys.exc_info()[1]
        if isinstance(err, _FileReadWriteError) and err.errno == errno.ENOSPC:
            self._resp = ("552 Requested file action aborted: disk full.", logger.warning)
            self.close()
            return
        super().handle_error()


def fault_of(path):
    base = os.path.basename(path)
    for word in ("full", "halt"):
        if word + "-" in base:
            return word
    return None


class FS(fault_server.HostileFS):
    def open(self, filename, mode):
        file = super().open(filename, mode)
        fault = fault_of(filename)
        if fault == "halt" and os.path.exists(getter_ftp_server.LOG + ".halted"):
            fault = None
        if fault and ("w" in mode or "a" in mode):
            return FaultyFile(file, fault)
        return file


class Handler(getter_ftp_server.Handler):
    abstracted_fs = FS
    dtp_handler = DTP

    def ftp_SIZE(self, path):
        if "sizelie-" in os.path.basename(path) and self._current_type != "a" and os.path.isfile(path):
            self.respond("213 %d" % (os.path.getsize(path) + 1))
            return
        super().ftp_SIZE(path)

    slow_put = False

    def ftp_STOR(self, file, mode="w"):
        self.slow_put = "slowput-" in os.path.basename(file)
        return super().ftp_STOR(file, mode)

    def pre_process_command(self, line, cmd, arg):
        if self.ac_in_buffer:
            with open(getter_ftp_server.LOG + ".together", "a", encoding="utf8") as f:
                f.write(cmd + "\n")
        return super().pre_process_command(line, cmd, arg)

    def ftp_RNFR(self, path):
        base = os.path.basename(path)
        if "rnfrno-" in base:
            self.respond("550 Not allowed to rename this file.")
            return None
        if "rnfrcut-" in base:
            self.ac_in_buffer = b""
            self.close()
            return None
        if "rnfrlate-" in base:
            time.sleep(0.3)
        return super().ftp_RNFR(path)

    def ftp_RNTO(self, path):
        if "bye-" not in os.path.basename(path):
            return super().ftp_RNTO(path)
        replies = []
        self.push = replies.append  # held back, to leave with the 421
        try:
            result = super().ftp_RNTO(path)
        finally:
            del self.push
        self.push("".join(replies) + "421 This server ends the session after each file.\r\n")
        self.close_when_done()
        return result


def main():
    port, root = int(sys.argv[2]), sys.argv[3]
    getter_ftp_server.FEATURES = []
    getter_ftp_server.LOG = sys.argv[4]
    flags = sys.argv[5].split(",") if len(sys.argv) > 5 else []
    getter_ftp_server.Handler.single = "single" in flags
    authorizer = DummyAuthorizer()
    authorizer.add_user("anna", "se cr@t:", root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
