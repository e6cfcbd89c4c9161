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

EXE = os.environ.get("QUILLET_EXE", "")
WINE = os.environ.get("QUILLET_WINE", "")
IS_WINDOWS_BUILD = bool(WINE)
# The platform the executable names in hello.
EXPECTED_OS = "windows" if IS_WINDOWS_BUILD else "linux"
EXPECTED_ARCH = "amd64"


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
        env["WINEDEBUG"] = "-all"
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        subprocess.run([WINE, "wineboot", "-i"], env=env, capture_output=True, timeout=300)
    yield env
    if IS_WINDOWS_BUILD:
        subprocess.run([os.path.join(os.path.dirname(WINE), "wineserver"), "-k"],
                       env=env, capture_output=True, timeout=60)
    shutil.rmtree(home, ignore_errors=True)


@pytest.fixture(scope="session")
def helper(helper_env):
    return Helper(EXE, WINE, helper_env)
