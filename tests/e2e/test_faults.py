"""Faults around a print: a network printer that stops reading in the middle
of a job, and a client that goes away while its print runs."""
import socket
import threading

import pytest

from cups_fixture import DEFAULT_QUEUE
from netns import namespace_printer  # noqa: F401  (a fixture)
from serving import (HOST, ORIGIN, PORT, Figures, from_page, print_body,
                     serving, wait_until)  # noqa: F401  (serving is a fixture)

# Far more than the socket buffers between the helper and the printer hold,
# so a printer that does not read stops the job part of the way.
STALLED_SIZE = 8 << 20
# A print body of about 13 MiB once encoded, below the 16 MiB limit.
LARGE_SIZE = 10 << 20
# The stalled job ends at its 20 s write deadline, and the job behind it
# waits for the printer's lock first; both replies come well within this.
PRINT_REPLY_WAIT = 150


def pattern(size, seed):
    block = bytes((i * seed + (i >> 8)) & 0xFF for i in range(1 << 16))
    return (block * (size // len(block) + 1))[:size]


class InThread:
    """A call running on a thread of its own."""

    def __init__(self, target, *args):
        self.outcome = None
        self.thread = threading.Thread(target=self._run, args=(target, args), daemon=True)
        self.thread.start()

    def _run(self, target, args):
        try:
            self.outcome = target(*args)
        except Exception as error:  # noqa: BLE001  reported by result()
            self.outcome = error

    def result(self, timeout):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "no reply in time"
        assert not isinstance(self.outcome, Exception), repr(self.outcome)
        return self.outcome


@pytest.mark.lane(1)
def test_stalled_printer_gives_unknown_then_takes_the_next_job(serving, namespace_printer):
    stalled_data = pattern(STALLED_SIZE, 3)
    next_data = pattern(1 << 20, 5)
    name = "tcp://" + namespace_printer.stalled_printer
    # Another spelling of the same printer, so the same lock.
    address, port = namespace_printer.stalled_printer.split(":")
    other_spelling = f"tcp://[{address}]:{port}"

    stalled = InThread(from_page, "POST", "/v1/print", print_body(name, stalled_data),
                       None, PRINT_REPLY_WAIT)
    assert wait_until(lambda: namespace_printer.held_count() == 1, timeout=30), \
        "the stalled job never reached the printer"
    # From now on the printer reads new connections; the stalled one stays
    # unread, and the next job waits for the printer's lock.
    namespace_printer.release_stalled()
    following = InThread(from_page, "POST", "/v1/print",
                         print_body(other_spelling, next_data), None, PRINT_REPLY_WAIT)

    status, _, body = stalled.result(PRINT_REPLY_WAIT)
    assert (status, body) == (502, {"ok": False, "error": {"code": "PRINT_UNKNOWN"}})
    status, _, body = following.result(PRINT_REPLY_WAIT)
    assert (status, body) == (200, {"ok": True, "bytes": len(next_data)})
    received = namespace_printer.wait_for_connections(1, kind="stalled")
    assert len(received) == 1 and received[0] == next_data, "the next job's bytes differ"
    assert namespace_printer.held_count() == 1
    logged = [line for line in serving.log().splitlines()
              if f'print not confirmed printer="{name}" bytes={STALLED_SIZE} '
              "code=PRINT_UNKNOWN: " in line]
    assert len(logged) == 1
    assert f"send to {namespace_printer.stalled_printer}: " in logged[0]


def send_and_leave(body):
    """Sends a whole print request and closes the connection at once,
    without waiting for the reply."""
    head = (f"POST /v1/print HTTP/1.1\r\nHost: {HOST}\r\nOrigin: {ORIGIN}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n")
    with socket.create_connection(("127.0.0.1", PORT), timeout=60) as client:
        client.sendall(head.encode() + body)


@pytest.mark.parametrize("target", ["network printer", "spooler queue"])
def test_print_of_a_client_that_went_away_runs_to_its_end(serving, cups,
                                                          namespace_printer, target):
    if target == "network printer":
        name = "tcp://" + namespace_printer.printer

        def printed(count):
            return namespace_printer.wait_for_connections(count, timeout=120)
    else:
        name = DEFAULT_QUEUE

        def printed(count):
            return cups.captures[DEFAULT_QUEUE].take(count, timeout=120)
    warm = b"warm-up\n"
    assert from_page("POST", "/v1/print", print_body(name, warm))[0] == 200
    assert printed(1) == [warm]
    pid = serving.process.pid
    idle = Figures(pid)

    data = pattern(LARGE_SIZE, 7)
    send_and_leave(print_body(name, data))
    received = printed(2)[1:] if target == "network printer" else printed(1)
    assert len(received) == 1 and len(received[0]) == len(data)
    assert received[0] == data, "the printed bytes differ"

    def back():
        now = Figures(pid)
        return now.threads <= idle.threads and now.fds <= idle.fds
    assert wait_until(back, timeout=60), f"idle {idle}, now {Figures(pid)}"
    assert "print failed" not in serving.log()
    assert "print not confirmed" not in serving.log()
