"""Starting the helper in a serving mode and talking to it over HTTP.

The helper serves on the fixed port 17680, so the tests that use this run one
after another. Every process a test starts is stopped by the test, through
the control endpoint with the token the helper left in its data folder, or
by its process id.
"""
import base64
import contextlib
import fcntl
import http.client
import json
import os
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import WINE

PORT = 17680
HOST = f"127.0.0.1:{PORT}"
# One of the built-in origins of the web application.
ORIGIN = "https://print.example.com"
START_TIMEOUT = 60
# Held while a test uses the port, so that test sessions running at the same
# time in one network namespace take turns; sessions in namespaces of their
# own (scripts/isolated.sh) each have a port of their own.
PORT_LOCK = f"/tmp/quillet-port-17680-{os.stat('/proc/self/ns/net').st_ino}.lock"


@contextlib.contextmanager
def port_turn():
    with open(PORT_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def data_dir(env):
    """The helper's data folder for this environment."""
    if WINE:
        user = os.environ.get("USER") or "root"
        return os.path.join(env["WINEPREFIX"], "drive_c", "users", user,
                            "AppData", "Local", "MORVANE", "Quillet")
    return os.path.join(env["HOME"], "AppData", "Local", "MORVANE", "Quillet")


def request(method, path, headers=None, body=None, host=HOST, timeout=30, sent=None):
    """One request on a new connection: (status, headers, parsed JSON or None).
    sent, if given, is called once the whole request has been sent."""
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        connection.putrequest(method, path, skip_host=True,
                              skip_accept_encoding=True)
        connection.putheader("Host", host)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        if sent:
            sent()
        reply = connection.getresponse()
        data = reply.read()
        try:
            parsed = json.loads(data) if data else None
        except ValueError:
            parsed = data  # not JSON: not a helper
        return reply.status, dict(reply.getheaders()), parsed
    finally:
        connection.close()


def from_page(method, path, body=None, headers=None, timeout=30):
    """A request as a page of an allowed origin sends it."""
    merged = {"Origin": ORIGIN}
    if body is not None:
        merged["Content-Type"] = "application/json"
    merged.update(headers or {})
    return request(method, path, merged, body, timeout=timeout)


def print_body(printer, data, title=None):
    body = {"printer": printer, "data": base64.b64encode(data).decode()}
    if title is not None:
        body["title"] = title
    return json.dumps(body).encode()


def hello():
    return request("GET", "/v1/hello")


def answers_hello():
    try:
        status, _, body = hello()
    except OSError:
        return False
    return status == 200 and isinstance(body, dict) and body.get("app") == "morvane-quillet"


def port_open():
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", PORT)) == 0


def wait_until(condition, timeout=START_TIMEOUT, pause=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(pause)
    return condition()


class ServingHelper:
    """A helper process serving in the foreground, its log on a file."""

    def __init__(self, helper, exe=None, args=("--foreground",), env=None):
        self.helper = helper
        self.env = dict(helper.env)
        self.env.update(env or {})
        self.log_file = tempfile.NamedTemporaryFile(prefix="quillet-serve-",
                                                    suffix=".log", delete=False)
        command = list(helper.command(args))
        if exe:
            command[-1 - len(args)] = exe
        self.process = subprocess.Popen(command, env=self.env,
                                        stdin=subprocess.DEVNULL,
                                        stdout=self.log_file,
                                        stderr=self.log_file)

    def wait_serving(self):
        assert wait_until(lambda: self.process.poll() is not None or answers_hello()), \
            "the helper did not answer hello:\n" + self.log()
        assert self.process.poll() is None, "the helper ended:\n" + self.log()
        return self

    def log(self):
        with open(self.log_file.name, "rb") as f:
            return f.read().decode(errors="replace")

    def token(self):
        with open(os.path.join(data_dir(self.env), "control.token")) as f:
            return f.read().strip()

    def quit(self, token=None):
        return request("POST", "/v1/control/quit",
                       {"X-Morvane-Control": token or self.token()}, b"",
                       timeout=90)

    def wait(self, timeout=60):
        return self.process.wait(timeout=timeout)

    def stop(self):
        """Ends the process however it can; returns its exit code."""
        if self.process.poll() is None:
            try:
                self.quit()
                self.process.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired, AssertionError):
                pass
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=15)
        self.log_file.close()
        return self.process.returncode

    def cleanup(self):
        self.stop()
        os.unlink(self.log_file.name)


@contextlib.contextmanager
def served(helper, env=None):
    """A helper serving in the foreground while the port is held for the
    caller; stopped and the port checked closed afterwards."""
    with port_turn():
        server = ServingHelper(helper, env=env)
        try:
            yield server.wait_serving()
        finally:
            server.cleanup()
        assert wait_until(lambda: not port_open(), timeout=30), "the port stayed open"


@pytest.fixture
def serving(helper, cups):
    """A helper serving in the foreground, with the port held for the test."""
    with served(helper) as server:
        yield server


class Figures:
    """What a process holds: threads, resident memory and open handles."""

    def __init__(self, pid):
        with open(f"/proc/{pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
        self.threads = int(fields["Threads"])
        self.rss_kib = int(fields["VmRSS"].split()[0])
        self.fds = len(os.listdir(f"/proc/{pid}/fd"))

    def within(self, idle, threads, rss_kib, fds):
        """Whether no figure is above idle's by more than the slack given."""
        return (self.threads <= idle.threads + threads
                and self.rss_kib <= idle.rss_kib + rss_kib
                and self.fds <= idle.fds + fds)

    def __repr__(self):
        return f"threads={self.threads} rss={self.rss_kib}KiB fds={self.fds}"


def open_file_limit(pid):
    """The soft limit of open files of a running process."""
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    raise AssertionError(f"no open-file limit for process {pid}")
