"""One helper on the port: a second start of the same version leaves the
first alone, an older helper is asked to quit and replaced, a newer one is
kept, a foreign program on the port is reported (in background mode with the
notice once), and a helper that keeps printing refuses to quit and stays.

The older and newer helpers are this program built as 1.1.3 and 1.2.0
(QUILLET_EXE_OLD and QUILLET_EXE_NEW)."""
import base64
import json
import os
import socket
import threading
import time

import pytest

from conftest import IS_WINDOWS_BUILD
from netns import namespace_printer  # noqa: F401  (a fixture)
from serving import (ORIGIN, PORT, ServingHelper, data_dir, hello, port_open,
                     port_turn, request, wait_until)

OLD_EXE = os.environ.get("QUILLET_EXE_OLD", "")
NEW_EXE = os.environ.get("QUILLET_EXE_NEW", "")
MARKER = "port-conflict.shown"
NOTICE_CAPTION = "MORVANE 打印助手 · Asistente de impresión MORVANE"


def build_of(path):
    assert path and os.path.isfile(path), \
        f"no executable at {path!r}: build the 1.1.3 and 1.2.0 copies (scripts/test.sh does)"
    return path


@pytest.fixture
def turn(helper, cups):
    started = []

    def start(exe=None, args=("--foreground",)):
        server = ServingHelper(helper, exe=exe, args=args)
        started.append(server)
        return server

    with port_turn():
        try:
            yield start
        finally:
            for server in started:
                server.cleanup()
        assert wait_until(lambda: not port_open(), timeout=30), "the port stayed open"


def test_second_start_of_the_same_version_exits(turn):
    first = turn().wait_serving()
    token = first.token()
    second = turn()
    assert second.wait() == 0
    assert "helper 1.1.4 already serves 127.0.0.1:17680; this 1.1.4 exits" in second.log()
    assert first.process.poll() is None
    assert first.token() == token
    assert hello()[2]["version"] == "1.1.4"


def test_older_helper_is_replaced(turn):
    old = turn(build_of(OLD_EXE)).wait_serving()
    assert hello()[2]["version"] == "1.1.3"
    # Until the old helper has gone, hello is still its answer.
    current = turn()
    assert old.wait() == 0
    assert "quit requested through the control endpoint" in old.log()
    assert old.log().rstrip().endswith("stopped")
    assert wait_until(lambda: "replaced helper 1.1.3" in current.log()), current.log()
    current.wait_serving()
    assert hello()[2]["version"] == "1.1.4"
    assert current.process.poll() is None


def test_newer_helper_is_left_alone(turn):
    newer = turn(build_of(NEW_EXE)).wait_serving()
    current = turn()
    assert current.wait() == 0
    assert "helper 1.2.0 already serves" in current.log()
    assert newer.process.poll() is None
    assert hello()[2]["version"] == "1.2.0"


class ForeignProgram:
    """Something that is not a helper, listening on the port."""

    def __init__(self):
        self.socket = socket.socket()
        # As servers do, so that closed connections of earlier tests that
        # linger on the port do not stop it.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", PORT))
        self.socket.listen(8)
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(5)
                try:
                    connection.recv(65536)
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                                       b"Connection: close\r\n\r\nhello")
                except OSError:
                    pass

    def close(self):
        self.socket.close()
        self.thread.join(timeout=10)


def test_foreign_program_on_the_port(turn):
    foreign = ForeignProgram()
    try:
        foreground = turn()
        assert foreground.wait() == 2
        assert "port 127.0.0.1:17680 is held by another program" in foreground.log()
        marker = os.path.join(data_dir(foreground.env), MARKER)
        assert not os.path.exists(marker)

        first = turn(args=("--background",))
        assert first.wait() == 2
        assert os.path.exists(marker)
        second = turn(args=("--background",))
        assert second.wait() == 2
        if not IS_WINDOWS_BUILD:
            # The Linux stand-in of the message box writes to standard error.
            assert NOTICE_CAPTION in first.log()
            assert NOTICE_CAPTION not in second.log()
    finally:
        foreign.close()
    serving = turn(args=("--background",)).wait_serving()
    assert not os.path.exists(marker)
    serving.stop()


def print_body(printer, size):
    data = base64.b64encode(bytes(size)).decode()
    return json.dumps({"printer": printer, "data": data}).encode()


# A job to the stalled printer holds it until its 20 s write limit, and a job
# waits up to 60 s for its printer, so an admitted job ends at most 80 s after
# its admission: only a job that is printing lasts beyond a drain of 60 s
# that began after it was admitted. Jobs sent STALL_SPACING apart keep the
# printer busy in a chain; the last is admitted at about 47 s, gets the
# printer at about 100 s (7 s within its wait) and prints until about 120 s,
# about 7 s after the drain of the quit that follows it gave up.
STALL_JOBS = 6
STALL_SPACING = 9
# Time for the helper to decode and admit the last body once it is sent.
ADMISSION_PAUSE = 2


@pytest.mark.lane(2)
def test_helper_that_keeps_printing_is_kept(turn, namespace_printer):
    old = turn(build_of(OLD_EXE)).wait_serving()
    body = print_body("tcp://" + namespace_printer.stalled_printer, 11 << 20)
    replies = []

    def send_print(sent):
        try:
            replies.append(request("POST", "/v1/print",
                                   {"Origin": ORIGIN, "Content-Type": "application/json"},
                                   body, timeout=300, sent=sent.set)[0])
        except OSError:
            pass  # the helper is killed at the end

    jobs = []
    for index in range(STALL_JOBS):
        if index:
            time.sleep(STALL_SPACING)
        sent = threading.Event()
        jobs.append(threading.Thread(target=send_print, args=(sent,)))
        jobs[-1].start()
        assert sent.wait(timeout=60), f"job {index + 1} was not taken:\n" + old.log()
    time.sleep(ADMISSION_PAUSE)
    current = turn()
    assert wait_until(lambda: current.process.poll() is not None, timeout=120), \
        "the new helper did not end:\n" + current.log() + "\nthe old one:\n" + old.log()
    assert current.process.returncode == 0
    assert "older helper 1.1.3 keeps serving (could not stop it: admitted printing is still active)" \
        in current.log(), current.log()
    assert "quit refused: admitted printing did not drain within the wait limit" in old.log()
    assert old.process.poll() is None
    assert hello()[2]["version"] == "1.1.3"
    old.process.kill()
    old.process.wait(timeout=30)
    for job in jobs:
        job.join(timeout=120)


# Under Wine every start takes longer; fewer rounds still meet the race.
START_ROUNDS = 3 if IS_WINDOWS_BUILD else 6


def helper_log(env):
    try:
        with open(os.path.join(data_dir(env), "helper.log"), "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def test_two_starts_at_once_over_an_older_helper(turn):
    """The log-on start meets a double-clicked installer: both ask the older
    helper to quit at the same moment. One serves, the other ends as if the
    new helper had served from the start: no conflict, no marker, no box."""
    for round_ in range(START_ROUNDS):
        old = turn(build_of(OLD_EXE)).wait_serving()
        marker = os.path.join(data_dir(old.env), MARKER)
        before = len(helper_log(old.env))
        starts = [turn(args=("--background",)) for _ in range(2)]
        assert wait_until(lambda: any(s.process.poll() is not None for s in starts),
                          timeout=120), helper_log(old.env)[before:]
        assert old.wait(timeout=60) == 0
        ended = [s for s in starts if s.process.poll() is not None]
        log = helper_log(old.env)[before:]
        assert len(ended) == 1, f"round {round_}: both ended\n{log}"
        assert ended[0].process.returncode == 0, f"round {round_}\n{log}"
        serving = next(s for s in starts if s not in ended)
        serving.wait_serving()
        assert hello()[2]["version"] == "1.1.4"
        assert "helper 1.1.4 already serves 127.0.0.1:17680; this 1.1.4 exits" in log, log
        assert "stayed busy" not in log and "held by another program" not in log, log
        assert not os.path.exists(marker), f"round {round_}: conflict marker written"
        if not IS_WINDOWS_BUILD:
            # The Linux stand-in of the message box writes to standard error.
            assert NOTICE_CAPTION not in ended[0].log()
        serving.stop()
        assert wait_until(lambda: not port_open(), timeout=30), "the port stayed open"
