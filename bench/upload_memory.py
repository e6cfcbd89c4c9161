#!/usr/bin/python3
"""Memory the helper holds under hostile uploads, for the benchmark notes:
the peak above idle while it refuses a 64 MiB chunk-extension flood, and
what 300 uploads that declare 16 MiB, send their first 128 KiB and stall hold
together (resident and address space) while they wait.

Usage: flock /tmp/quillet-17680.lock bench/upload_memory.py EXE
Starts EXE --foreground on 127.0.0.1:17680 with a data folder of its own
and stops it at the end."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HOST, PORT = "127.0.0.1", 17680
ORIGIN = "http://localhost:8080"
FLOOD = 64 << 20
STALLED = int(os.environ.get("STALLED", "300"))
DECLARED = 16 << 20
SENT = 128 << 10


def status(pid):
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return {key: int(fields[key].split()[0]) for key in ("VmHWM", "VmRSS", "VmSize", "Threads")}


def hello():
    try:
        with urllib.request.urlopen(f"http://{HOST}:{PORT}/v1/hello", timeout=1) as r:
            return r.status == 200
    except OSError:
        return False


def chunk_extension_flood():
    headers = ("POST /v1/print HTTP/1.1\r\nHost: 127.0.0.1:17680\r\nOrigin: "
               f"{ORIGIN}\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=").encode()
    with socket.create_connection((HOST, PORT), timeout=120) as sock:
        sock.sendall(headers)
        done = threading.Event()

        def send():
            block = b"x" * (1 << 20)
            try:
                for _ in range(FLOOD // len(block)):
                    if done.is_set():
                        return
                    sock.sendall(block)
            except OSError:
                pass

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        sender.join(120)  # all sent, or the helper closed
        try:
            reply = sock.recv(64)
        except OSError:
            reply = b""
        done.set()
    return reply.split(b"\r\n")[0].decode(errors="replace")


def stalled_uploads():
    body_start = b'{"printer":"P","data":"' + b"A" * (SENT - 24)
    headers = ("POST /v1/print HTTP/1.1\r\nHost: 127.0.0.1:17680\r\nOrigin: "
               f"{ORIGIN}\r\nContent-Type: application/json\r\n"
               f"Content-Length: {DECLARED}\r\n\r\n").encode()
    sockets = []
    for _ in range(STALLED):
        sock = socket.create_connection((HOST, PORT), timeout=30)
        sock.sendall(headers + body_start)
        sockets.append(sock)
    return sockets


def helper_running(exe, measure):
    """Runs measure(pid) on a fresh helper. Large blocks are mapped one by
    one (a fixed mmap threshold), so that the address space shows what the
    helper reserved, as it does on Windows, and not the C library's arenas."""
    home = tempfile.mkdtemp(prefix="quillet-upload-memory.")
    data = os.path.join(home, "MORVANE", "Quillet")
    os.makedirs(data, mode=0o700)
    with open(os.path.join(data, "origins.txt"), "w") as f:
        f.write(ORIGIN + "\n")
    env = dict(os.environ, LOCALAPPDATA=home, HOME=home,
               MALLOC_MMAP_THRESHOLD_="131072", MALLOC_ARENA_MAX="1")
    helper = subprocess.Popen([exe, "--foreground"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if hello():
                break
            time.sleep(0.1)
        else:
            raise SystemExit("the helper does not answer")
        time.sleep(0.5)
        measure(helper.pid)
    finally:
        helper.send_signal(signal.SIGTERM)
        try:
            helper.wait(timeout=30)
        except subprocess.TimeoutExpired:
            helper.kill()
            helper.wait()
        shutil.rmtree(home, ignore_errors=True)


def measure_flood(pid):
    idle = status(pid)
    reply = chunk_extension_flood()
    after = status(pid)
    print(f"64 MiB chunk extension: reply {reply!r}; peak {after['VmHWM'] / 1024:.1f} MiB "
          f"(+{(after['VmHWM'] - idle['VmHWM']) / 1024:.1f} MiB over the idle "
          f"{idle['VmHWM'] / 1024:.1f} MiB)")


def measure_stalled(pid):
    before = status(pid)
    sockets = stalled_uploads()
    # Until every connection has read its part: the figures settle.
    held = status(pid)
    for _ in range(60):
        time.sleep(0.5)
        now = status(pid)
        if now == held:
            break
        held = now
    print(f"{STALLED} stalled 16 MiB uploads: resident +"
          f"{(held['VmRSS'] - before['VmRSS']) / 1024:.1f} MiB, address space +"
          f"{(held['VmSize'] - before['VmSize']) / 1024:.1f} MiB "
          f"(thread stacks included), threads {held['Threads']}")
    for sock in sockets:
        sock.close()


def main():
    exe = os.path.abspath(sys.argv[1])
    if "--stalled-only" not in sys.argv: helper_running(exe, measure_flood)
    helper_running(exe, measure_stalled)


if __name__ == "__main__":
    main()
