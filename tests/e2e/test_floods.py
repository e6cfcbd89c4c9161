"""Text that is not body bytes sent without end: a chunk's extension or a
trailer that never finishes its line. The helper refuses the request while
the flood still comes, and its memory stays near idle."""
import socket
import threading

import pytest

from serving import ORIGIN, PORT, request, served

FLOOD = 64 << 20
# What the helper may grow by, over its idle peak, while it refuses both
# floods: a read buffer and a few thread stacks, far below the flood.
PEAK_SLACK_KIB = 16 * 1024


@pytest.fixture
def serving(helper, cups):
    """A serving helper; a sanitizer build keeps a little freed memory aside."""
    options = [helper.env.get("ASAN_OPTIONS", ""), "quarantine_size_mb=8"]
    env = {"ASAN_OPTIONS": ":".join(option for option in options if option)}
    with served(helper, env) as server:
        yield server


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def flood_reply(first, endless):
    """Sends first, then endless without end on one connection; the status
    the helper answers with, or None when it answers nothing."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=60) as sock:
        sock.sendall(first)
        stop = threading.Event()

        def send():
            block = endless * max(1, (1 << 20) // len(endless))
            sent = 0
            try:
                while not stop.is_set() and sent < FLOOD:
                    sock.sendall(block)
                    sent += len(block)
            except OSError:
                pass  # the helper closed the connection

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        reply = b""
        try:
            while b"\r\n" not in reply:
                got = sock.recv(4096)
                if not got:
                    break
                reply += got
        finally:
            stop.set()
        sender.join(60)
    if not reply.startswith(b"HTTP/1.1 "):
        return None
    return int(reply.split(b" ")[1])


HEADERS = ("POST /v1/print HTTP/1.1\r\nHost: 127.0.0.1:17680\r\nOrigin: "
           f"{ORIGIN}\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
BODY = b'{"printer":"P","data":"aGk="}'
CHUNK = f"{len(BODY):x}\r\n".encode() + BODY + b"\r\n"


def test_floods_of_chunk_extension_and_trailer(serving):
    pid = serving.process.pid
    for _ in range(3):
        assert request("GET", "/v1/hello")[0] == 200
    idle = peak_kib(pid)
    cases = [("chunk extension", HEADERS + b"5;ext=", b"x"),
             ("trailer", HEADERS + CHUNK + b"0\r\nX-Trailer: ", b"x")]
    for name, first, endless in cases:
        assert flood_reply(first, endless) == 400, name
    grown = peak_kib(pid) - idle
    assert grown <= PEAK_SLACK_KIB, f"the peak grew by {grown} KiB"
    assert serving.log().count("print refused code=BAD_REQUEST: body: read: ") == 2
