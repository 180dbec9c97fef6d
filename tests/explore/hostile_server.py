#!/usr/bin/python3
"""Loopback servers that misbehave, for the exploring tests (standard library only, raw sockets).

Usage: hostile_server.py [--tls CERT KEY]...
Listens on 127.0.0.1: one plain HTTP port, and one TLS port per --tls pair (serving the same
routes with that certificate). Prints one line "PORTS <http> <tls>..." once all listen, then
serves until killed. It also ends by itself when the process that started it is gone, and after
15 minutes in any case.

Routes (the request's path; the query is ignored unless said):
  /page.html              a small proper page
  /slow-headers           the status line and headers one byte every 1.5 seconds, for ever
  /slow-body              proper headers, then one byte of the body every 0.5 seconds, for ever
  /endless-headers        header lines as fast as the client takes them, for ever
  /endless-header-line    one header line that never ends
  /endless-status-line    a status line that never ends
  /endless-interim        "100 Continue" replies, one after another, for ever
  /huge-body              1 GiB of body with its Content-Length, sent as fast as it is taken
  /huge-chunked           the same in chunks of 64 KiB, without a length
  /sent                   how many body bytes the /huge- routes managed to send so far, and over
                          how many connections: "<bytes> <connections>"; answered once no such
                          reply is still being sent (at most 10 seconds later)
  /redirect?CODE&URL      a CODE reply whose Location is URL (the rest of the query, as it is)
"""
import os
import socket
import ssl
import sys
import threading
import time

PAGE = (b"<html><head><title>Plain page</title></head>"
        b"<body><p>A page that behaves.</p></body></html>")
HUGE = 1 << 30
CHUNK = b"<p>" + b"x" * 65528 + b"</p>\n"  # 64 KiB

LOCK = threading.Lock()
SENT = [0, 0]        # body bytes the /huge- routes handed to the kernel, connections
STREAMING = [0]      # /huge- replies still being sent
PARENT = os.getppid()


def reply(conn, status, body, content_type="text/html", extra=()):
    head = ["HTTP/1.1 %s" % status, "Content-Type: %s" % content_type,
            "Content-Length: %d" % len(body), "Connection: close"]
    head.extend(extra)
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)


def trickle(conn, data, pause):
    # Each byte on its own, with a pause before the next; ends when the client goes away.
    for i in range(len(data)):
        conn.sendall(data[i:i + 1])
        time.sleep(pause)


def forever():
    # "For ever" is bounded too: the server's own lifetime ends it.
    deadline = time.monotonic() + 900
    n = 0
    while time.monotonic() < deadline:
        yield n
        n += 1


def stream_huge(conn, chunked):
    head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
    head += "Transfer-Encoding: chunked\r\n" if chunked else "Content-Length: %d\r\n" % HUGE
    conn.sendall((head + "\r\n").encode("latin-1"))
    piece = b"%x\r\n" % len(CHUNK) + CHUNK + b"\r\n" if chunked else CHUNK
    with LOCK:
        SENT[1] += 1
        STREAMING[0] += 1
    try:
        for _ in range(HUGE // len(CHUNK)):
            view = memoryview(piece)
            while view:
                # send, not sendall: count exactly what the kernel took.
                n = conn.send(view)
                with LOCK:
                    SENT[0] += n
                view = view[n:]
        if chunked:
            conn.sendall(b"0\r\n\r\n")
    finally:
        with LOCK:
            STREAMING[0] -= 1


def serve(conn):
    conn.settimeout(30)
    request = b""
    while b"\r\n\r\n" not in request and len(request) < 65536:
        data = conn.recv(4096)
        if not data:
            return
        request += data
    line = request.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    target = parts[1] if len(parts) > 1 else "/"
    path, _, query = target.partition("?")
    conn.settimeout(None)
    if path == "/page.html":
        reply(conn, "200 OK", PAGE)
    elif path == "/slow-headers":
        trickle(conn, b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n" +
                b"".join(b"X-Slow-%d: yes\r\n" % n for n in range(100000)), 1.5)
    elif path == "/slow-body":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000000\r\n\r\n")
        for _ in forever():
            conn.sendall(b"x")
            time.sleep(0.5)
    elif path == "/endless-headers":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")
        for n in forever():
            conn.sendall(b"".join(b"X-Filler-%d: %s\r\n" % (n * 64 + i, b"y" * 100) for i in range(64)))
    elif path == "/endless-header-line":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Endless: ")
        for _ in forever():
            conn.sendall(b"z" * 8192)
    elif path == "/endless-status-line":
        conn.sendall(b"HTTP/1.1 200 ")
        for _ in forever():
            conn.sendall(b"O" * 8192)
    elif path == "/endless-interim":
        for _ in forever():
            conn.sendall(b"HTTP/1.1 100 Continue\r\nX-Wait: a little longer\r\n\r\n")
    elif path == "/huge-body":
        stream_huge(conn, False)
    elif path == "/huge-chunked":
        stream_huge(conn, True)
    elif path == "/sent":
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with LOCK:
                if STREAMING[0] == 0:
                    break
            time.sleep(0.05)
        with LOCK:
            text = "%d %d" % (SENT[0], SENT[1])
        reply(conn, "200 OK", text.encode(), "text/plain")
    elif path == "/redirect":
        code, _, location = query.partition("&")
        reply(conn, "%s Moved" % code, b"moved", "text/html", ["Location: %s" % location])
    else:
        reply(conn, "404 Not Found", b"<html>not here</html>")


def handle(conn, context):
    try:
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
        serve(conn)
    except (OSError, ssl.SSLError, ValueError):
        pass  # the client went away or refused the handshake: that is what these tests want
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(context):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)

    def accept_loop():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=handle, args=(conn, context), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return sock.getsockname()[1]


def main():
    args = sys.argv[1:]
    contexts = [None]
    while args:
        if args[0] == "--tls" and len(args) >= 3:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args[1], args[2])
            contexts.append(context)
            args = args[3:]
        else:
            sys.exit("usage: hostile_server.py [--tls CERT KEY]...")
    ports = [listen(context) for context in contexts]
    print("PORTS " + " ".join(str(p) for p in ports), flush=True)
    deadline = time.monotonic() + 900
    while time.monotonic() < deadline and os.getppid() == PARENT:
        time.sleep(0.5)
    os._exit(0)


if __name__ == "__main__":
    main()
