#!/usr/bin/python3
"""Loopback HTTP and HTTPS server for the exploring tests (standard library only).

Usage: test_http_server.py [--cert CERT --key KEY] [--root DIR]
Prints one line "PORTS <http-port> <https-port or 0>" once both listen, then serves until
killed. /files/NAME serves the file NAME of DIR (which the tests change between requests) with
its modification time as Last-Modified and an ETag, answering 304 to a conditional request
that names them, or, when DIR holds NAME.status, answers with the status
code written there; /slow/NAME is the same 0.3 s later; /hits/PATH says how many requests
PATH had and /most-in-flight how many /slow/ requests were answered at once at most; the other
routes are fixed (see do_GET).
"""
import email.utils
import gzip
import os
import http.server
import socketserver
import ssl
import sys
import threading
import time

LAST_MODIFIED = "Wed, 21 Oct 2015 07:28:00 GMT"

PAGE = b"""<html><head><title>A &amp;amp; B</title>
<meta name="Description" content="A test page">
<meta name="Keywords" content="test, page">
</head><body><h1>Hello</h1><p>First paragraph.</p>
<a href="second.html">next</a> <img src="img.gif"> <link rel="stylesheet" href="style.css">
</body></html>"""

LATIN1_PAGE = ("<html><head><title>Caf\xe9 cr\xe8me</title></head>"
               "<body><p>D\xe9j\xe0 vu</p></body></html>").encode("latin-1")

META_CHARSET_PAGE = ("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
                     "<title>\xc9t\xe9</title></head><body>\xe9t\xe9</body></html>").encode("latin-1")

FRAMES_PAGE = b"""<html><head><title>Frames</title></head>
<frameset cols="50%,50%"><frame src="page.html"><frame src="latin1.html"></frameset>
<body><iframe src="plain.txt"></iframe></body></html>"""

GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
       b"\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")

LATE_TITLE_PAGE = b"<html><head>" + b"<!-- " + b"x" * 2100 + b" -->" + b"<title>Late</title></head></html>"

BIG_SIZE = 3 * 1024 * 1024

ROOT = None
# Requests seen per path, and the most requests of /slow/ that were in flight at once.
HITS = {}
ROTATIONS = {}
IN_FLIGHT = [0, 0]
COUNT_LOCK = threading.Lock()
TYPES = {".html": "text/html", ".htm": "text/html", ".css": "text/css", ".gif": "image/gif",
         ".png": "image/png", ".txt": "text/plain"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestServer/1.0"

    def log_message(self, *args):
        pass

    def reply(self, code, body, content_type="text/html", headers=()):
        self.send_response(code)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, location, code=302):
        self.reply(code, b"moved", "text/html", [("Location", location)])

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        ctype = self.headers.get("Content-Type", "")
        self.reply(200, ("posted %s: " % ctype).encode() + body, "text/plain")

    def do_GET(self):
        if self.path.startswith("http://"):
            # Asked as a forward proxy: say what was asked and with which proxy credentials.
            text = "proxied %s %s" % (self.path, self.headers.get("Proxy-Authorization") or "none")
            self.reply(200, text.encode(), "text/plain")
            return
        path = self.path.split("?", 1)[0]
        query = self.path.split("?", 1)[1] if "?" in self.path else ""
        with COUNT_LOCK:
            HITS[path] = HITS.get(path, 0) + 1
        if path.startswith("/hits/"):
            with COUNT_LOCK:
                count = HITS.get(path[len("/hits"):], 0)
            self.reply(200, str(count).encode(), "text/plain")
            return
        if path == "/most-in-flight":
            self.reply(200, str(IN_FLIGHT[1]).encode(), "text/plain")
            return
        if path.startswith("/slow/") and ROOT:
            # The file of /files/, a little later, counting how many wait at once.
            with COUNT_LOCK:
                IN_FLIGHT[0] += 1
                IN_FLIGHT[1] = max(IN_FLIGHT[1], IN_FLIGHT[0])
            time.sleep(0.3)
            with COUNT_LOCK:
                IN_FLIGHT[0] -= 1
            self.serve_file(path[len("/slow/"):])
            return
        if path.startswith("/files/") and ROOT:
            self.serve_file(path[len("/files/"):])
            return
        if path in ("/page.html", "/second.html"):
            self.reply(200, PAGE, "text/html; charset=utf-8", [("Last-Modified", LAST_MODIFIED)])
        elif path == "/latin1.html":
            self.reply(200, LATIN1_PAGE, "text/html; charset=ISO-8859-1")
        elif path == "/meta-charset.html":
            self.reply(200, META_CHARSET_PAGE, "text/html")
        elif path == "/late-title.html":
            self.reply(200, LATE_TITLE_PAGE, "text/html")
        elif path == "/clock.html":
            # A page whose clock and visitor counter change at every request.
            with COUNT_LOCK:
                visits = 1000 + HITS.get(path, 0)
            now = time.strftime("%H:%M:%S, %d %B %Y", time.gmtime())
            body = ("<html><head><title>Clock</title></head><body><p>Welcome to the clock page</p>"
                    "<p>Last updated %s</p><p>Visitors: %d</p></body></html>" % (now, visits)).encode()
            self.reply(200, body, "text/html")
        elif path == "/rotating.html":
            # A page that shows one of two tips in turn, counted per path and query: the line
            # changes between any two requests, and no noise filter knows it.
            with COUNT_LOCK:
                ROTATIONS[self.path] = ROTATIONS.get(self.path, 0) + 1
                turn = ROTATIONS[self.path] % 2
            tip = ["Drink more water", "Stretch your legs"][turn]
            body = ("<html><head><title>Tips</title></head><body><p>Welcome to the tips page</p>"
                    "<p>Tip of the visit: %s</p></body></html>" % tip).encode()
            self.reply(200, body, "text/html")
        elif path == "/frames.html":
            self.reply(200, FRAMES_PAGE, "text/html")
        elif path == "/style.css":
            self.reply(200, b"body { color: black }", "text/css")
        elif path == "/img.gif":
            self.reply(200, GIF, "image/gif")
        elif path == "/plain.txt":
            self.reply(200, b"just text\n", "text/plain")
        elif path == "/no-type":
            self.reply(200, b"<p>untyped</p>", None)
        elif path.startswith("/redirect/"):
            left = int(path[len("/redirect/"):] or "0")
            self.redirect("/redirect/%d" % (left - 1) if left > 0 else "/page.html")
        elif path == "/redirect-absolute":
            self.redirect(query)  # the target is the whole query
        elif path == "/loop":
            self.redirect("/loop")
        elif path == "/redirect-ftp":
            self.redirect("ftp://127.0.0.1/file")
        elif path == "/auth":
            if self.headers.get("Authorization") == "Basic dXNlcjpzZWNyZXQ=":  # user:secret
                self.reply(200, b"<html><head><title>Inside</title></head><body>secret page</body></html>")
            else:
                self.reply(401, b"<html>401</html>", "text/html",
                           [("WWW-Authenticate", 'Basic realm="Tarnwick test"')])
        elif path == "/echo-auth":
            self.reply(200, (self.headers.get("Authorization") or "none").encode(), "text/plain")
        elif path == "/set-cookie":
            self.reply(302, b"", "text/html", [("Set-Cookie", "flavour=oat; Path=/"), ("Location", "/echo-cookie")])
        elif path == "/echo-cookie":
            self.reply(200, (self.headers.get("Cookie") or "none").encode(), "text/plain")
        elif path == "/echo-headers":
            lines = ["%s: %s" % (k, v) for k, v in self.headers.items()]
            self.reply(200, "\n".join(lines).encode(), "text/plain")
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.reply(code, b"<html>status page</html>")
        elif path == "/stall":
            # Headers and a little of the body, then nothing.
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"<html><body>start")
            self.wfile.flush()
            time.sleep(120)
        elif path == "/stall-headers":
            time.sleep(120)
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"<p>more and more text</p>\n" * 400
            try:
                while True:
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        elif path == "/big":
            body = (b"0123456789abcdef" * (BIG_SIZE // 16))
            self.reply(200, body, "text/html")
        elif path == "/gzip.html":
            body = gzip.compress(PAGE)
            self.reply(200, body, "text/html; charset=utf-8", [("Content-Encoding", "gzip")])
        elif path == "/gzip-bomb":
            body = gzip.compress(b"<p>" + b"a" * (20 * 1024 * 1024) + b"</p>")
            self.reply(200, body, "text/html", [("Content-Encoding", "gzip")])
        else:
            self.reply(404, b"<html>not here</html>")


    def serve_file(self, name):
        full = os.path.realpath(os.path.join(ROOT, name))
        if not full.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(full):
            self.reply(404, b"<html>not here</html>")
            return
        if os.path.isfile(full + ".status"):
            # NAME.status beside the file holds a status code to answer with instead.
            with open(full + ".status") as f:
                self.reply(int(f.read().strip()), b"<html>status page</html>")
            return
        with open(full, "rb") as f:
            body = f.read()
        ctype = TYPES.get(os.path.splitext(full)[1], "application/octet-stream")
        mtime = int(os.path.getmtime(full))
        modified = email.utils.formatdate(mtime, usegmt=True)
        etag = '"%x-%x"' % (mtime, len(body))
        headers = [("Last-Modified", modified), ("ETag", etag)]
        since = self.headers.get("If-Modified-Since")
        match = self.headers.get("If-None-Match")
        unchanged = (match == etag) if match else (
            since is not None and email.utils.parsedate_to_datetime(since).timestamp() >= mtime)
        if unchanged:
            self.send_response(304)
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            return
        self.reply(200, body, ctype, headers)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ROOT
    args = sys.argv[1:]
    if "--root" in args:
        ROOT = args[args.index("--root") + 1]
    cert = key = None
    if "--cert" in args:
        cert = args[args.index("--cert") + 1]
        key = args[args.index("--key") + 1]
    plain = Server(("127.0.0.1", 0), Handler)
    servers = [plain]
    https_port = 0
    if cert:
        secure = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        servers.append(secure)
        https_port = secure.server_address[1]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORTS %d %d" % (plain.server_address[1], https_port), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
