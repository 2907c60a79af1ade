"""HTTP replies no proper server gives, for the download tests.

GET /status/<n>  answers status n with a short page
GET /liar        promises 100 bytes and sends 50, then closes
GET /empty       200 with no body
GET /silent      accepts and never answers
GET /fake404     200 whose body starts "404"
Usage: bad_http.py PORT (listens on 127.0.0.1 only).
"""
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FAKE404 = b"404 is the first word of this file, which is a real file\n" * 40


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, length=None):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        name = self.path.rsplit("/", 1)[-1]
        if "/status/" in self.path:
            self.reply(int(name), b"<html>status page</html>\n")
        elif name == "liar":
            self.reply(200, b"x" * 50, 100)
            self.close_connection = True
        elif name == "empty":
            self.reply(200, b"")
        elif name == "silent":
            time.sleep(3600)
        elif name == "fake404":
            self.reply(200, FAKE404)
        else:
            self.reply(404, b"not here\n")


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.daemon_threads = True
server.serve_forever()
