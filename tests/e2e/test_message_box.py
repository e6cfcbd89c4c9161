"""Without a console the version and argument errors go to a message box.

The harness runs without DISPLAY, so under Wine the box fails at once; the
Linux build's stand-in box writes its caption and text to standard error.
"""
import os

import pytest

from conftest import IS_WINDOWS_BUILD

CAPTION = "MORVANE 打印助手 · Asistente de impresión MORVANE"
VERSION_BOX = "MORVANE 打印助手 1.1.4\n\nAsistente de impresión MORVANE 1.1.4"


def close_fd(fd):
    return lambda: os.close(fd)


def test_version_without_standard_output(helper):
    result = helper.run(["--version"], preexec_fn=close_fd(1), timeout=60)
    assert result.returncode == 0
    if not IS_WINDOWS_BUILD:
        assert result.stderr.decode() == f"{CAPTION}\n{VERSION_BOX}\n"


def test_argument_error_without_standard_error(helper):
    # Standard error is where the error line and the stand-in box would go:
    # neither can be seen, and the exit code is still that of a usage error.
    result = helper.run(["--nope"], preexec_fn=close_fd(2), timeout=60)
    assert result.returncode == 2
    assert result.stdout == b""


def test_argument_error_box_text(helper):
    if IS_WINDOWS_BUILD:
        pytest.skip("a box cannot be read back under Wine without a display")
    # With standard error writable the error line is written and no box shown.
    result = helper.run(["-h"], timeout=60)
    assert result.returncode == 2
    assert CAPTION not in result.stderr.decode()
