# An SMTP server for the SMTP client's tests: aiosmtpd on 127.0.0.1.
#   smtp_sink.py PORT FOLDER
# Each accepted message N (from 1) becomes FOLDER/N.env (MAIL FROM, then one
# RCPT TO a line) and FOLDER/N.eml (the data as received, transparency dots
# removed). RCPT TO an address starting with "refuse" gets 550; the data of
# a message with a recipient starting with "nodata" gets 554. Runs until
# SIGTERM.
import os, signal, sys
from aiosmtpd.controller import Controller

port, folder = int(sys.argv[1]), sys.argv[2]
count = 0


class Sink:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse"):
            return "550 5.1.1 No such user here: " + address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        global count
        if any(a.startswith("nodata") for a in envelope.rcpt_tos):
            return "554 5.6.0 Message refused"
        count += 1
        with open(os.path.join(folder, "%d.eml" % count), "wb") as f:
            f.write(envelope.original_content)
        with open(os.path.join(folder, "%d.env" % count), "w") as f:
            f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
        return "250 Message accepted"


# SIGTERM is blocked in every thread and taken by the main thread's wait.
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
controller = Controller(Sink(), hostname="127.0.0.1", port=port, data_size_limit=0)
controller.start()
signal.sigwait([signal.SIGTERM])
controller.stop()
