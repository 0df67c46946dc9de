#!/usr/bin/env python3
"""Times `morvale-server serve --data DATA_DIR` from its exec to the first 200 answer of GET /w/SITE.js
(the widget's loader, which needs the store read), asking every 2 ms on a free loopback port. Prints
`startup_ms=... rss_mb=... first_status=...`, then stops the server (SIGTERM).

    bench/server/startup_time.py SERVER_BINARY DATA_DIR SITE [LIMIT_S]"""
import os
import signal
import socket
import subprocess
import sys
import time

binary, data, site = sys.argv[1:4]
limit = float(sys.argv[4]) if len(sys.argv) > 4 else 30

probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
request = f"GET /w/{site}.js HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()


def status():
    """The status of one GET, or None while nobody answers."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(request)
            head = s.recv(64)
            return int(head.split()[1]) if head.startswith(b"HTTP/") else None
    except OSError:
        return None


start = time.monotonic()
server = subprocess.Popen([binary, "serve", "--data", data, "--listen", f"127.0.0.1:{port}"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
first = None
while time.monotonic() - start < limit and server.poll() is None:
    first = status()
    if first is not None:
        break
    time.sleep(0.002)
elapsed = (time.monotonic() - start) * 1000
rss = 0
try:
    with open(f"/proc/{server.pid}/status") as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
except (OSError, StopIteration):
    pass
server.send_signal(signal.SIGTERM)
try:
    err = server.communicate(timeout=20)[1].decode(errors="replace")
except subprocess.TimeoutExpired:
    server.kill()
    err = ""
if first != 200:
    sys.exit(f"startup_time: no 200 within {limit} s (first answer {first}): {err}")
print(f"startup_ms={elapsed:.1f} rss_mb={rss / 1024:.1f} first_status={first}")
