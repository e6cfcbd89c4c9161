"""A private CUPS server with raw queues whose printers are local TCP listeners.

The server listens only on a Unix socket in its own temporary folder; every
client (lpadmin, the Linux helper through libcups, Wine's spooler through
libcups) reaches it through CUPS_SERVER. Each queue sends its jobs to a
socket://127.0.0.1:PORT device, where a capture listener records the bytes
of every connection, so a test can compare what was printed byte for byte.

The fixture is used by every e2e test session (it puts CUPS_SERVER into the
helper's environment), so the helper never talks to a CUPS server of the
machine.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

CUPSD = "/usr/sbin/cupsd"
# The queues every session has; the first is the default printer.
DEFAULT_QUEUE = "QuilletOffice"
QUEUES = [DEFAULT_QUEUE, "QuilletLabel"]


class Capture:
    """A TCP listener on loopback that records the bytes of each connection."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.jobs = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._receive, args=(connection,), daemon=True).start()

    def _receive(self, connection):
        chunks = []
        with connection:
            while True:
                try:
                    chunk = connection.recv(65536)
                except OSError:
                    break
                if not chunk:
                    break
                chunks.append(chunk)
        with self.lock:
            self.jobs.append(b"".join(chunks))

    def take(self, count=1, timeout=60):
        """Waits until count connections ended and returns their bytes."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.jobs) >= count:
                    taken, self.jobs = self.jobs[:count], self.jobs[count:]
                    return taken
            time.sleep(0.05)
        with self.lock:
            raise AssertionError("capture on port %d got %d of %d jobs"
                                 % (self.port, len(self.jobs), count))

    def received(self):
        with self.lock:
            return list(self.jobs)

    def close(self):
        self.listener.close()


CUPSD_CONF = """\
Listen {dir}/cups.sock
LogLevel warn
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
JobRetryInterval 1
ErrorPolicy retry-job
MaxJobs 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
"""

CUPS_FILES_CONF = """\
ServerRoot {dir}
RequestRoot {dir}/spool
CacheDir {dir}/cache
StateDir {dir}/state
TempDir {dir}/tmp
AccessLog {dir}/log/access_log
ErrorLog {dir}/log/error_log
PageLog {dir}/log/page_log
FileDevice Yes
"""


class CupsServer:
    """A running private cupsd and its queues, each with its capture."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quillet-cups-")
        os.chmod(self.dir, 0o755)
        for sub in ("spool", "cache", "state", "tmp", "log", "ppd"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o755)
        os.chmod(os.path.join(self.dir, "spool"), 0o710)
        with open(os.path.join(self.dir, "cupsd.conf"), "w") as f:
            f.write(CUPSD_CONF.format(dir=self.dir))
        with open(os.path.join(self.dir, "cups-files.conf"), "w") as f:
            f.write(CUPS_FILES_CONF.format(dir=self.dir))
        self.socket = os.path.join(self.dir, "cups.sock")
        self.env = dict(os.environ, CUPS_SERVER=self.socket)
        self.process = subprocess.Popen(
            [CUPSD, "-f", "-c", os.path.join(self.dir, "cupsd.conf"),
             "-s", os.path.join(self.dir, "cups-files.conf")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.dir, "log", "cupsd.stderr"), "wb"))
        self.captures = {}
        try:
            self._wait_until_serving()
        except Exception:
            self.stop()
            raise

    def _wait_until_serving(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("cupsd ended: " + self.log())
            if os.path.exists(self.socket) and self.run("lpstat", "-r", check=False).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("cupsd did not start: " + self.log())

    def log(self):
        texts = []
        for name in ("cupsd.stderr", "error_log"):
            path = os.path.join(self.dir, "log", name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    texts.append(f.read()[-4000:])
        return "\n".join(texts)

    def run(self, *command, check=True):
        result = subprocess.run(list(command), env=self.env, capture_output=True,
                                timeout=60, text=True)
        if check and result.returncode != 0:
            raise RuntimeError("%s failed: %s %s" % (command, result.stdout, result.stderr))
        return result

    def add_queue(self, name):
        """A raw queue whose device is a new capture listener."""
        capture = Capture()
        self.run("lpadmin", "-p", name, "-E", "-v",
                 "socket://127.0.0.1:%d" % capture.port, "-m", "raw")
        self.captures[name] = capture
        return capture

    def set_default(self, name):
        self.run("lpadmin", "-d", name)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for capture in self.captures.values():
            capture.close()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="session", autouse=True)
def cups(helper_env):
    """The session's CUPS server, its CUPS_SERVER given to every helper run."""
    server = CupsServer()
    try:
        for name in QUEUES:
            server.add_queue(name)
        server.set_default(DEFAULT_QUEUE)
        helper_env["CUPS_SERVER"] = server.socket
        yield server
    finally:
        helper_env.pop("CUPS_SERVER", None)
        server.stop()
