# An SMTP peer for the mail tests, on aiosmtpd: saves each message it accepts
# as <n>.eml beside <n>.env (MAIL FROM, then one RCPT TO per line) in --dir.
# Options: STARTTLS (--tls-cert/--tls-key, --require-starttls), implicit TLS
# (--implicit), AUTH with one account (--auth user:password, PLAIN and LOGIN),
# and faults: --drop-at-data closes the connection when DATA is sent,
# --refuse-rcpt ADDRESS answers 550 to that recipient.
import argparse
import os
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--dir", required=True)
parser.add_argument("--tls-cert")
parser.add_argument("--tls-key")
parser.add_argument("--require-starttls", action="store_true")
parser.add_argument("--implicit", action="store_true")
parser.add_argument("--auth")
parser.add_argument("--drop-at-data", action="store_true")
parser.add_argument("--refuse-rcpt", default="")
parser.add_argument("--size", type=int, default=256 << 20)
args = parser.parse_args()


class Saver:
    def __init__(self):
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == args.refuse_rcpt:
            return "550 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if args.drop_at_data:
            session.transport.close()
            return "421 going away"
        self.count += 1
        base = os.path.join(args.dir, str(self.count))
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            f.write(envelope.mail_from + "\n")
            for rcpt in envelope.rcpt_tos:
                f.write(rcpt + "\n")
        os.rename(base + ".eml.part", base + ".eml")
        return "250 OK saved"


def authenticator(server, session, envelope, mechanism, auth_data):
    user, password = args.auth.split(":", 1)
    ok = auth_data.login.decode() == user and auth_data.password.decode() == password
    return AuthResult(success=ok, handled=False)


context = None
if args.tls_cert:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.tls_cert, args.tls_key)


class PeerController(Controller):
    def factory(self):
        kwargs = dict(data_size_limit=args.size, auth_require_tls=False)
        if args.auth:
            kwargs["authenticator"] = authenticator
        if context is not None and not args.implicit:
            kwargs["tls_context"] = context
            kwargs["require_starttls"] = args.require_starttls
        return SMTP(self.handler, **kwargs)


controller = PeerController(
    Saver(), hostname="127.0.0.1", port=args.port, ssl_context=context if args.implicit else None
)
controller.start()
print("READY", flush=True)
signal.signal(signal.SIGTERM, lambda *a: (controller.stop(), sys.exit(0)))
while True:
    signal.pause()
