"""Handler for the loopback SMTP server of the mail tests.

Run as: /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:PORT -c twk_smtp_sink.Folder FOLDER
(with this folder on PYTHONPATH). Every message received is written to FOLDER as NNN.eml, the
bytes as they arrived, after NNN.json with the envelope: {"mail_from", "rcpt_tos", "tls"}.
"""
import json
import os


class Folder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    @classmethod
    def from_cli(cls, parser, *args):
        if len(args) != 1:
            parser.error("twk_smtp_sink.Folder takes one argument: the folder to write to")
        return cls(args[0])

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%03d" % self.count)
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "tls": session.ssl is not None,
        }
        with open(base + ".json", "w") as f:
            json.dump(meta, f)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        # The .eml appears whole or not at all.
        os.rename(base + ".tmp", base + ".eml")
        return "250 Message accepted for delivery"
