"""Several users on one machine: the helper serves only programs of its own
user, and a program of another user on the port is never taken for a helper.

The other user is uid 65534 (nobody), reached with setpriv. Under Wine the
Windows build asks Wine's TCP table for the owners; Wine 8 reports owner
pid 0 for every socket, those of Wine processes included, so Wine can show
nothing of this: a client of any uid is served (the helper logs that it
found no owner), and since the table does not even name the helper's own
listener, a hello from the port counts as before (the Windows build's
unit tests check the decision over a scripted table instead)."""
import os
import socket
import subprocess
import textwrap

import pytest

from conftest import IS_WINDOWS_BUILD
from serving import (PORT, ServingHelper, hello, port_open, port_turn,  # noqa: F401
                     serving, wait_until)

OTHER_UID = 65534
PYTHON = "/usr/bin/python3"


def as_other_user(script, **kwargs):
    """Runs a Python script as another uid; the process, its output piped."""
    if os.geteuid() != 0:
        pytest.skip("starting a program as another user needs root")
    command = ["setpriv", f"--reuid={OTHER_UID}", f"--regid={OTHER_UID}",
               "--clear-groups", PYTHON, "-c", textwrap.dedent(script)]
    return subprocess.Popen(command, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            cwd="/", **kwargs)


# Connects, asks for hello and prints its own port, then what came back
# ("CLOSED" when the helper closed without a byte).
HELLO_CLIENT = f"""
    import socket
    s = socket.create_connection(("127.0.0.1", {PORT}), timeout=20)
    print(s.getsockname()[1], flush=True)
    s.sendall(b"GET /v1/hello HTTP/1.1\\r\\nHost: 127.0.0.1:{PORT}\\r\\n"
              b"Connection: close\\r\\n\\r\\n")
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except ConnectionResetError:
        pass
    print(data.decode(errors="replace") if data else "CLOSED", flush=True)
"""


def test_client_of_another_user(serving):
    client = as_other_user(HELLO_CLIENT)
    out, err = client.communicate(timeout=60)
    assert client.returncode == 0, err
    port, _, answer = out.decode().partition("\n")
    if IS_WINDOWS_BUILD:
        # Wine names no owner of any socket, the helper's own included: the
        # helper checks no connection's owner there and says so once.
        assert answer.startswith("HTTP/1.1 200"), answer
        assert ("connection owners not checked: the system names no owner of "
                "a socket") in serving.log(), serving.log()
    else:
        assert answer.strip() == "CLOSED"
        assert wait_until(lambda: f"refused connection port={port} "
                          f"owner=\"uid {OTHER_UID}\": another user"
                          in serving.log(), timeout=10), serving.log()
        assert serving.log().count(f"port={port} ") == 1
    # A program of the helper's own user is served as before, and logged as
    # nothing at all on Linux.
    status, _, body = hello()
    assert status == 200 and body["app"] == "morvane-quillet"
    if not IS_WINDOWS_BUILD:
        assert "owner not found" not in serving.log()


# Listens on the helper's port and answers every request with a perfect
# hello of a newer helper; prints "ready" once it listens.
STRANGER = f"""
    import json, socket
    body = json.dumps({{"app": "morvane-quillet", "api": 1, "version": "9.9.9",
                       "os": "linux", "arch": "amd64"}}).encode()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", {PORT}))
    server.listen(8)
    print("ready", flush=True)
    while True:
        connection, _ = server.accept()
        with connection:
            connection.settimeout(5)
            try:
                connection.recv(65536)
                connection.sendall(b"HTTP/1.1 200 OK\\r\\nContent-Type: "
                                   b"application/json\\r\\nContent-Length: "
                                   + str(len(body)).encode() +
                                   b"\\r\\nConnection: close\\r\\n\\r\\n" + body)
            except OSError:
                pass
"""


def test_stranger_of_another_user_answering_hello_is_a_conflict(helper, cups):
    with port_turn():
        stranger = as_other_user(STRANGER)
        try:
            assert stranger.stdout.readline().strip() == b"ready", \
                stranger.stderr.read()
            # The stranger answers exactly as a newer helper would.
            status, _, body = hello()
            assert status == 200 and body["version"] == "9.9.9"

            starting = ServingHelper(helper)
            try:
                code = starting.wait()
                log = starting.log()
            finally:
                starting.cleanup()
            if IS_WINDOWS_BUILD:
                # Wine names no owner, not even the helper's own: nothing
                # tells the stranger apart there.
                assert code == 0 and "helper 9.9.9 already serves" in log, log
            else:
                assert code == 2, log
                assert "already serves" not in log
                assert "port 127.0.0.1:17680 is held by another program" in log
                assert f"listener of another user (uid {OTHER_UID})" in log, log
        finally:
            stranger.kill()
            stranger.wait(timeout=10)
        assert wait_until(lambda: not port_open(), timeout=30)
