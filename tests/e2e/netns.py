"""A network printer at a private address that the test owns.

The fixture `namespace_printer` creates a network namespace joined to this one
by a veth pair on a /30 of 10.213.97.0/24, runs a TCP listener on port 9100
inside it that records every byte of every connection, and removes the
listener, the namespace and the veth pair afterwards, also when the test or
the set-up fails. Nothing listens on port 9101 of the same address, so a
connection there is refused at once; port 9102 accepts and never reads, until
the test releases it: from then on it records the connections it accepts, as
port 9100 does, while those it already holds stay unread. Port 9103 takes
connections and reads none until the test releases it, then reads and
records them all (kind "paused"). Needs root and
`ip netns`; skips otherwise.

Use it from a test module with `from netns import namespace_printer`.
"""
import fcntl
import os
import selectors
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

PRINTER_PORT = 9100
CLOSED_PORT = 9101
# A printer that takes connections but never reads: a print to it stalls.
STALLED_PORT = 9102
# A printer that takes connections and reads nothing until the test releases
# it, then reads and records them all: a print to it is under way for as
# long as the test wants, and all its bytes arrive in the end.
PAUSED_PORT = 9103
RELEASE_PAUSED = "release-paused"
# Candidate /30 blocks; the first one this machine does not use is taken.
SUBNET_PREFIX = "10.213.97."
SUBNET_BASES = range(0, 256, 4)
# Serialises choosing a block and creating it between concurrent sessions.
LOCK_PATH = "/tmp/quillet-netns.lock"
START_TIMEOUT = 30

# The file whose presence releases the stalled port.
RELEASE_STALLED = "release-stalled"

# The listener: one thread per connection, each connection's bytes written to
# conn-NNNN.bin (stalled-NNNN.bin for the released stalled port; numbered in
# the order of acceptance) when it ends. The stalled port marks each
# connection it holds unread with an empty file held-NNNN.
LISTENER = r"""
import os, socket, sys, threading
out_dir, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind((address, port))
server.listen(16)

def record(conn, kind, index):
    chunks = []
    with conn:
        try:
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
        except OSError:
            pass
    part = os.path.join(out_dir, "%s-%04d.part" % (kind, index))
    with open(part, "wb") as f:
        f.write(b"".join(chunks))
    os.rename(part, os.path.join(out_dir, "%s-%04d.bin" % (kind, index)))

stalled = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
stalled.bind((address, int(sys.argv[4])))
stalled.listen(16)
held = []
def hold():
    index = 0
    while True:
        conn = stalled.accept()[0]
        index += 1
        if os.path.exists(os.path.join(out_dir, sys.argv[5])):
            threading.Thread(target=record, args=(conn, "stalled", index),
                             daemon=True).start()
        else:
            held.append(conn)
            open(os.path.join(out_dir, "held-%04d" % index), "w").close()
threading.Thread(target=hold, daemon=True).start()

paused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
paused.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
paused.bind((address, int(sys.argv[6])))
paused.listen(16)
def wait_then_record(conn, index):
    open(os.path.join(out_dir, "paused-held-%04d" % index), "w").close()
    while not os.path.exists(os.path.join(out_dir, sys.argv[7])):
        threading.Event().wait(0.05)
    record(conn, "paused", index)
def pause():
    index = 0
    while True:
        conn = paused.accept()[0]
        index += 1
        threading.Thread(target=wait_then_record, args=(conn, index),
                         daemon=True).start()
threading.Thread(target=pause, daemon=True).start()
print("ready", flush=True)

index = 0
while True:
    conn, _ = server.accept()
    index += 1
    threading.Thread(target=record, args=(conn, "conn", index), daemon=True).start()
"""


class NamespacePrinter:
    """The printer in the namespace and what it has received."""

    def __init__(self, address, record_dir):
        self.address = address
        self.printer = f"{address}:{PRINTER_PORT}"
        self.closed_printer = f"{address}:{CLOSED_PORT}"
        self.stalled_printer = f"{address}:{STALLED_PORT}"
        self.paused_printer = f"{address}:{PAUSED_PORT}"
        self._record_dir = record_dir

    def connections(self, kind="conn"):
        """The bytes of every connection that has ended, in accept order:
        of the printer, or with kind "stalled" of the released stalled port."""
        names = sorted(n for n in os.listdir(self._record_dir)
                       if n.startswith(kind + "-") and n.endswith(".bin"))
        result = []
        for name in names:
            with open(os.path.join(self._record_dir, name), "rb") as f:
                result.append(f.read())
        return result

    def wait_for_connections(self, count, timeout=60, kind="conn"):
        """Waits until at least count connections have ended; returns them all."""
        end = time.monotonic() + timeout
        while True:
            received = self.connections(kind)
            if len(received) >= count or time.monotonic() > end:
                return received
            time.sleep(0.05)

    def held_count(self):
        """How many connections the stalled port holds unread."""
        return sum(1 for n in os.listdir(self._record_dir) if n.startswith("held-"))

    def paused_count(self):
        """How many connections the paused port has taken so far."""
        return sum(1 for n in os.listdir(self._record_dir)
                   if n.startswith("paused-held-"))

    def release_paused(self):
        """The paused port reads and records every connection from now on."""
        open(os.path.join(self._record_dir, RELEASE_PAUSED), "w").close()

    def release_stalled(self):
        """The stalled port reads and records the connections it accepts from
        now on; those it holds stay unread."""
        open(os.path.join(self._record_dir, RELEASE_STALLED), "w").close()


def _run(args):
    result = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


def _skip_reason():
    if os.geteuid() != 0:
        return "creating a network namespace needs root"
    if shutil.which("ip") is None:
        return "the ip command (iproute2) is not installed"
    probe = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    if probe.returncode != 0:
        return f"ip netns is not available: {probe.stderr.strip()}"
    return ""


def _free_subnet():
    """The network address of a /30 candidate that no route here covers."""
    routes = _run(["ip", "-4", "route", "show", "table", "all"])
    addresses = _run(["ip", "-4", "-o", "addr", "show"])
    for base in SUBNET_BASES:
        network = f"{SUBNET_PREFIX}{base}"
        hosts = [f"{SUBNET_PREFIX}{base + i}" for i in range(4)]
        used = f"{network}/30" in routes or any(f"inet {h}/" in addresses for h in hosts)
        if not used:
            return base
    raise RuntimeError(f"no free /30 left in {SUBNET_PREFIX}0/24")


def _start_listener(namespace, address, record_dir):
    process = subprocess.Popen(
        ["ip", "netns", "exec", namespace, sys.executable, "-c", LISTENER,
         record_dir, address, str(PRINTER_PORT), str(STALLED_PORT), RELEASE_STALLED,
         str(PAUSED_PORT), RELEASE_PAUSED],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    ready = selector.select(timeout=START_TIMEOUT)
    selector.close()
    line = process.stdout.readline() if ready else b""
    return process, line.strip() == b"ready"


def _stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)
    process.stdout.close()
    process.stderr.close()


@pytest.fixture
def namespace_printer():
    reason = _skip_reason()
    if reason:
        pytest.skip(reason)
    tag = str(os.getpid())
    namespace = f"quillet-e2e-{tag}"
    host_link, peer_link = f"qh{tag}", f"qn{tag}"
    record_dir = tempfile.mkdtemp(prefix="quillet-netns-")
    undo = []  # clean-up steps, run last to first
    try:
        with open(LOCK_PATH, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            base = _free_subnet()
            host_address = f"{SUBNET_PREFIX}{base + 1}"
            address = f"{SUBNET_PREFIX}{base + 2}"
            created = subprocess.run(["ip", "netns", "add", namespace],
                                     capture_output=True, text=True)
            if created.returncode != 0:
                pytest.skip(f"cannot create a network namespace: {created.stderr.strip()}")
            undo.append(["ip", "netns", "del", namespace])
            _run(["ip", "link", "add", host_link, "type", "veth", "peer", "name", peer_link])
            undo.append(["ip", "link", "del", host_link])
            _run(["ip", "link", "set", peer_link, "netns", namespace])
            _run(["ip", "addr", "add", f"{host_address}/30", "dev", host_link])
            _run(["ip", "link", "set", host_link, "up"])
            inside = ["ip", "netns", "exec", namespace]
            _run(inside + ["ip", "addr", "add", f"{address}/30", "dev", peer_link])
            _run(inside + ["ip", "link", "set", peer_link, "up"])
            _run(inside + ["ip", "link", "set", "lo", "up"])
        # Traffic to the printer must leave through our own veth, nowhere else.
        route = _run(["ip", "-4", "route", "get", address])
        assert f"dev {host_link} " in route, f"{address} is not routed to {host_link}: {route}"

        process, ready = _start_listener(namespace, address, record_dir)
        undo.append(process)
        if not ready:
            process.terminate()
            _, errors = process.communicate(timeout=10)
            raise RuntimeError("the namespace listener did not start: "
                               + errors.decode(errors="replace"))
        yield NamespacePrinter(address, record_dir)
    finally:
        for step in reversed(undo):
            if isinstance(step, subprocess.Popen):
                _stop(step)
            else:
                # The veth pair may already be gone with the namespace.
                subprocess.run(step, capture_output=True, timeout=60)
        shutil.rmtree(record_dir, ignore_errors=True)
