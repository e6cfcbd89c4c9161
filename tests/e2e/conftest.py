"""Fixtures that start the real executables as a user would.

QUILLET_EXE names the executable under test. When QUILLET_WINE is set it is
a Windows build, started with that wine64 loader in a fresh Wine prefix made
for this test session.
"""
import os
import shutil
import subprocess
import tempfile

import pytest

from cups_fixture import cups  # noqa: F401  the session's private CUPS server
from wine_prefix import WINE_ENV, make_prefix, wineserver_of

EXE = os.environ.get("QUILLET_EXE", "")
WINE = os.environ.get("QUILLET_WINE", "")
IS_WINDOWS_BUILD = bool(WINE)
# The platform the executable names in hello.
EXPECTED_OS = "windows" if IS_WINDOWS_BUILD else "linux"
EXPECTED_ARCH = "amd64"


# The few tests that take minutes run in lanes of their own: with
# QUILLET_E2E_LANE=N a session runs only the tests of lane N (unmarked tests
# are lane 0). The test command runs each lane as a session in a network
# namespace of its own, side by side, so their waits overlap.
LANE = os.environ.get("QUILLET_E2E_LANE")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "lane(n): run this long test in e2e lane n, not lane 0")


def pytest_collection_modifyitems(config, items):
    if LANE is None:
        return
    kept, dropped = [], []
    for item in items:
        marker = item.get_closest_marker("lane")
        lane = str(marker.args[0]) if marker else "0"
        (kept if lane == LANE else dropped).append(item)
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept


def wineserver():
    return wineserver_of(WINE)


class Helper:
    """Runs the executable under test with arguments and input."""

    def __init__(self, exe, wine, env):
        self.exe = exe
        self.wine = wine
        self.env = env

    def command(self, args):
        return ([self.wine, self.exe] if self.wine else [self.exe]) + list(args)

    def run(self, args, input=b"", timeout=120, env=None, **kwargs):
        merged = dict(self.env)
        merged.update(env or {})
        return subprocess.run(self.command(args), input=input, capture_output=True,
                              timeout=timeout, env=merged, **kwargs)

    def start(self, args, env=None, **kwargs):
        merged = dict(self.env)
        merged.update(env or {})
        return subprocess.Popen(self.command(args), env=merged, **kwargs)


@pytest.fixture(scope="session")
def helper_env():
    if not EXE:
        pytest.fail("QUILLET_EXE is not set")
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # message boxes must fail at once, not wait
    home = tempfile.mkdtemp(prefix="quillet-e2e-home-")
    env["HOME"] = home
    if IS_WINDOWS_BUILD:
        env["WINEPREFIX"] = os.path.join(home, "wineprefix")
        env.update(WINE_ENV)
        # A wineserver that stays up makes every later start fast. It must
        # start first: one that a program started ends soon after the last
        # program of the prefix, and the next program's own server then holds
        # that program's standard streams for 3 s after it ended.
        make_prefix(env["WINEPREFIX"], env, WINE)
        # Wine's own services start with the first program of the prefix and
        # keep its standard streams; they end a while after its last program,
        # and the next program starts them anew, so that a test reading its
        # output waits for them for many seconds. A program that waits for
        # input all session, with no streams a test reads, keeps them up.
        keeper = subprocess.Popen([WINE, "cmd"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=env)
    yield env
    if IS_WINDOWS_BUILD:
        keeper.stdin.close()
        keeper.wait(timeout=60)
        subprocess.run([wineserver(), "-k"],
                       env=env, capture_output=True, timeout=60)
    shutil.rmtree(home, ignore_errors=True)


@pytest.fixture(scope="session")
def helper(helper_env):
    return Helper(EXE, WINE, helper_env)
