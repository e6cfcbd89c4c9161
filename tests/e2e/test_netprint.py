"""The network printer backend against a printer in a network namespace.

The unit-test binary of the build under test (the host build, or the win64
build under Wine) prints through the real allow rule and TCP connect to the
namespace's private address; the listener there must receive exactly the
data.
"""
import os
import subprocess
import tempfile

import pytest

from conftest import EXE, WINE
from netns import namespace_printer  # noqa: F401  (a fixture)

# kNamespaceDataSize in src/print/netprint_test.cpp.
DATA_SIZE = 3 * 1024 * 1024 + 5
TEST_FILTER = "--gtest_filter=NetBackendNetnsTest.*"


def pattern(size):
    """The data that the unit test prints (patternData in netprint_test.cpp)."""
    return bytes((i ^ (i >> 8) ^ (i >> 16)) & 0xFF for i in range(size))


def unit_tests_command():
    if WINE:
        return [WINE, os.path.join(os.path.dirname(EXE), "unit_tests.exe")]
    path = os.environ.get("QUILLET_UNIT_TESTS", "")
    if not path and EXE:
        path = os.path.join(os.path.dirname(EXE), "unit_tests")
    return [path]


@pytest.fixture
def unit_tests_env(request):
    if WINE:
        return dict(request.getfixturevalue("helper_env"))
    return dict(os.environ)


def test_prints_exact_bytes_to_namespace_printer(namespace_printer, unit_tests_env):
    command = unit_tests_command()
    assert command[-1] and os.path.isfile(command[-1]), \
        f"no unit-test binary (set QUILLET_UNIT_TESTS or QUILLET_EXE): {command[-1]!r}"
    env = dict(unit_tests_env)
    env["QUILLET_NETNS_PRINTER"] = namespace_printer.printer
    env["QUILLET_NETNS_CLOSED_PRINTER"] = namespace_printer.closed_printer
    # Output goes to a file: processes that Wine starts in the background keep
    # the standard streams they inherit, and a pipe would never end.
    with tempfile.TemporaryFile() as log:
        result = subprocess.run(command + [TEST_FILTER], env=env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, timeout=300)
        log.seek(0)
        output = log.read().decode(errors="replace")
    assert result.returncode == 0, output
    assert "[  PASSED  ] 1 test." in output, output
    assert "SKIPPED" not in output, output

    received = namespace_printer.wait_for_connections(1)
    assert len(received) == 1, f"{len(received)} connections reached the printer"
    assert len(received[0]) == DATA_SIZE
    assert received[0] == pattern(DATA_SIZE), "the bytes differ"
