"""An FTP server for the client's tests, on pyftpdlib: the real server
behaviour plus the faults a client must survive and a few extensions.

  fault_server.py PORT ROOT

Account "anna" / "se cr@t:" with full rights on ROOT. Beyond plain pyftpdlib:
- MODE Z (a zlib stream per transfer) for RETR, STOR and APPE;
- XCRC, XMD5 and XSHA1 "name" answered "250 <hex>", listed in FEAT;
- RETR of a name starting "cut-" sends half the file, drops the data
  connection and answers 426;
- RETR of a name starting "lie-" sends half the file and answers 226;
- RETR of a name starting "slow-" is throttled to 64 KiB/s (for abort tests);
- CWD into a folder whose name starts "drop-" closes the control connection
  without an answer (a server or network that goes away);
- LIST and MLSD of a folder holding a file "hostile-names" add lines with
  names a client must never use ("../escape", "a/b", a control character).
"""

import errno
import hashlib
import io
import os
import sys
import tempfile
import zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, FileProducer, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

HOSTILE_LIST = [
    "-rw-r--r--   1 u g   10 Jan 01 2020 ../escape",
    "-rw-r--r--   1 u g   10 Jan 01 2020 a/b",
    "-rw-r--r--   1 u g   10 Jan 01 2020 ctl\x01name",
    "drwxr-xr-x   1 u g    0 Jan 01 2020 ..",
]
HOSTILE_MLSD = [
    "type=file;size=10; ../escape",
    "type=file;size=10; a/b",
    "type=dir; ..",
]


class HostileFS(AbstractedFS):
    def _hostile(self, basedir):
        return os.path.exists(os.path.join(basedir, "hostile-names"))

    def format_list(self, basedir, listing, ignore_err=True):
        yield from super().format_list(basedir, listing, ignore_err)
        if self._hostile(basedir):
            for line in HOSTILE_LIST:
                yield (line + "\r\n").encode("utf8", "surrogateescape")

    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        yield from super().format_mlsx(basedir, listing, perms, facts, ignore_err)
        if self._hostile(basedir):
            for line in HOSTILE_MLSD:
                yield (line + "\r\n").encode("utf8")


def unzip_in_place(path):
    """The whole upload was one zlib stream: the file becomes its plain form."""
    with open(path, "rb") as f:
        data = f.read()
    d = zlib.decompressobj()
    try:
        plain = d.decompress(data) + d.flush()
    except zlib.error:
        plain = None
    if plain is None or not d.eof or d.unused_data:
        os.replace(path, path + ".broken")
        return
    with open(path, "wb") as f:
        f.write(plain)


class TestDTP(ThrottledDTPHandler):
    """Throttled to 64 KiB/s while a "slow-" file is sent (the connection is
    accepted before the command names the file, so this is decided per
    block); unzips a MODE Z upload before the final reply goes out."""

    @property
    def write_limit(self):
        return 64 * 1024 if getattr(self.cmd_channel, "slow", False) else 0

    def close(self):
        if (not self._closed and self.receive and self.cmd_channel.mode_z
                and self.file_obj is not None and not self.file_obj.closed):
            self.file_obj.close()
            unzip_in_place(self.file_obj.name)
        super().close()


class CutProducer(FileProducer):
    """Serves the first half of a file, then ends the data connection."""

    def __init__(self, file, type, cut):
        super().__init__(file, type)
        self.left = os.fstat(file.fileno()).st_size // 2
        self.cut = cut

    def more(self):
        if self.left <= 0:
            if self.cut:
                # pyftpdlib closes the data connection and answers 426.
                raise OSError(errno.EIO, "cut on purpose")
            return b""
        data = self.file.read(min(self.left, 8192))
        self.left -= len(data)
        return data


class Handler(FTPHandler):
    abstracted_fs = HostileFS
    dtp_handler = TestDTP
    use_sendfile = False  # the producers below must see every block
    # A refused login is answered at once rather than after pyftpdlib's three
    # seconds against guessing: the tests refuse logins on purpose.
    auth_failed_timeout = 0
    proto_cmds = dict(FTPHandler.proto_cmds)
    for name in ("XCRC", "XMD5", "XSHA1"):
        proto_cmds[name] = dict(perm="r", auth=True, arg=True, help="Syntax: %s <SP> \"file-name\"" % name)

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.mode_z = False
        self._extra_feats = ["MODE Z", "XCRC", "XMD5", "XSHA1"]

    def pre_process_command(self, line, cmd, arg):
        # The checksum commands quote their name; pyftpdlib resolves paths
        # before the handler runs, so the quotes go first.
        if cmd in ("XCRC", "XMD5", "XSHA1") and arg and arg.startswith('"'):
            arg = arg[1:arg.index('"', 1)] if '"' in arg[1:] else arg[1:]
        return super().pre_process_command(line, cmd, arg)

    def ftp_MODE(self, line):
        mode = line.upper()
        if mode in ("S", "Z"):
            self.mode_z = mode == "Z"
            self.respond("200 Transfer mode set to: %s" % mode)
        else:
            super().ftp_MODE(line)

    def _checksum(self, path, kind):
        with open(path, "rb") as f:
            data = f.read()
        if kind == "XCRC":
            return "%08X" % (zlib.crc32(data) & 0xFFFFFFFF)
        return (hashlib.md5 if kind == "XMD5" else hashlib.sha1)(data).hexdigest().upper()

    def ftp_XCRC(self, path):
        self.respond("250 " + self._checksum(path, "XCRC"))

    def ftp_XMD5(self, path):
        self.respond("250 " + self._checksum(path, "XMD5"))

    def ftp_XSHA1(self, path):
        self.respond("250 " + self._checksum(path, "XSHA1"))

    def ftp_CWD(self, path):
        if os.path.basename(path.rstrip("/")).startswith("drop-"):
            self.close()
            return
        return super().ftp_CWD(path)

    def ftp_RETR(self, file):
        base = os.path.basename(file)
        self.slow = base.startswith("slow-")
        if base.startswith("cut-") or base.startswith("lie-"):
            fd = open(file, "rb")
            self.push_dtp_data(CutProducer(fd, self._current_type, base.startswith("cut-")),
                               isproducer=True, file=fd, cmd="RETR")
            return file
        if self.mode_z:
            with open(file, "rb") as f:
                f.seek(self._restart_position)
                data = zlib.compress(f.read())
            self._restart_position = 0
            tmp = tempfile.NamedTemporaryFile(delete=False)
            tmp.write(data)
            tmp.close()
            return super().ftp_RETR(tmp.name)
        return super().ftp_RETR(file)


def main():
    port, root = int(sys.argv[1]), sys.argv[2]
    authorizer = DummyAuthorizer()
    authorizer.add_user("anna", "se cr@t:", root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
