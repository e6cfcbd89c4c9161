"""The user logs off or shuts down while the helper prints: Windows asks the
helper's hidden window whether the session may end. While a print is under
way the answer is "wait" and the print goes on to its last byte; with
nothing printing the helper agrees and stops as for a signal, with its stop
lines.

Wine sends these messages with `wineboot --end-session` (which exits 1 when
a window answers "wait"), and makes windows only with a display: this test
starts its own Xvfb and a Wine prefix of its own under it. Linux has no
such messages (log-off and shutdown send signals), so it runs for the
Windows build only."""
import os
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

from conftest import IS_WINDOWS_BUILD, WINE, wineserver
from netns import namespace_printer  # noqa: F401  (a fixture)
from serving import (ORIGIN, ServingHelper, from_page, port_open, port_turn,
                     print_body, wait_until)
from wine_prefix import make_prefix

pytestmark = pytest.mark.skipif(
    not IS_WINDOWS_BUILD, reason="session-end messages exist on Windows only")

# Displays tried for our own Xvfb, from the first free one.
DISPLAYS = range(91, 120)
# Large enough to fill the socket buffers, so the print is still sending
# while the printer reads nothing; well within the request body limit.
PAYLOAD = bytes(range(256)) * (6 << 12)


def start_xvfb():
    for number in DISPLAYS:
        if os.path.exists(f"/tmp/.X{number}-lock") or \
                os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        process = subprocess.Popen(
            ["Xvfb", f":{number}", "-nolisten", "tcp", "-screen", "0", "640x480x24"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        if wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}")
                      or process.poll() is not None, timeout=20) \
                and process.poll() is None:
            return process, f":{number}"
        if process.poll() is None:
            process.kill()
        process.wait(timeout=10)
    pytest.fail("no display could be started for Xvfb")


@pytest.fixture(scope="module")
def desktop(helper):
    """The environment of a helper on a display: Xvfb and a Wine prefix made
    under it, both removed afterwards."""
    if shutil.which("Xvfb") is None:
        pytest.fail("Xvfb is not installed (Debian package xvfb)")
    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="quillet-e2e-desktop-")
    env = dict(helper.env)
    env["HOME"] = home
    env["WINEPREFIX"] = os.path.join(home, "wineprefix")
    env["DISPLAY"] = display
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, env=env)
    try:
        make_prefix(env["WINEPREFIX"], env, WINE)
        subprocess.run([WINE, "cmd", "/c", "exit"], timeout=120, **quiet)
        yield env
    finally:
        subprocess.run([wineserver(), "-k"], timeout=60, **quiet)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def end_session(env):
    """Asks every window of the prefix whether the session may end; the exit
    code of wineboot: 1 when one answered "wait"."""
    return subprocess.run([WINE, "wineboot", "--end-session"], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120).returncode


def test_session_end_waits_for_a_print_then_stops_the_helper(helper, desktop,
                                                             namespace_printer):
    with port_turn():
        server = ServingHelper(helper, env=desktop)
        try:
            server.wait_serving()
            assert "log-off and shutdown not watched" not in server.log()
            replies = []

            def send():
                replies.append(from_page(
                    "POST", "/v1/print",
                    body=print_body("tcp://" + namespace_printer.paused_printer,
                                    PAYLOAD),
                    timeout=120))

            job = threading.Thread(target=send)
            job.start()
            assert wait_until(lambda: namespace_printer.paused_count() == 1, timeout=30), \
                (replies, server.log())
            time.sleep(1)  # the helper is now blocked in its sends

            # A print is under way: the helper asks Windows to wait.
            assert end_session(desktop) == 1, server.log()
            assert server.process.poll() is None, server.log()

            namespace_printer.release_paused()
            job.join(timeout=90)
            assert replies and replies[0][0] == 200, (replies, server.log())
            received = namespace_printer.wait_for_connections(1, kind="paused")
            assert received == [PAYLOAD]

            # Nothing prints: the session may end at once, and the helper
            # stops as for a signal.
            assert end_session(desktop) == 0, server.log()
            assert server.wait(timeout=60) == 0, server.log()
            lines = [line.split(" ", 1)[1] for line in server.log().splitlines()
                     if " " in line]
            assert "stopping: the session is ending" in lines, server.log()
            assert lines[-1] == "stopped", server.log()
        finally:
            server.cleanup()
        assert wait_until(lambda: not port_open(), timeout=30), "the port stayed open"


def test_session_end_with_nothing_printing_ends_the_helper_at_once(helper, desktop):
    with port_turn():
        server = ServingHelper(helper, env=desktop)
        try:
            server.wait_serving()
            assert end_session(desktop) == 0, server.log()
            assert server.wait(timeout=30) == 0, server.log()
            assert server.log().rstrip().endswith("stopped"), server.log()
        finally:
            server.cleanup()
        assert wait_until(lambda: not port_open(), timeout=30), "the port stayed open"
