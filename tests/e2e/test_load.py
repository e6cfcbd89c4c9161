"""The helper under load: a thousand connections held open at once and
clients that send their headers a byte a second, then a long run of requests
of every kind over kept-alive and new connections. It must keep answering,
cut the clients that never finish their headers, and give back its threads,
handles and memory afterwards."""
import random
import resource
import selectors
import socket
import threading
import time

import pytest

from conftest import IS_WINDOWS_BUILD
from cups_fixture import DEFAULT_QUEUE
from netns import namespace_printer  # noqa: F401  (a fixture)
from serving import (HOST, ORIGIN, PORT, Figures, open_file_limit, print_body,
                     request, served, wait_until)

SILENT = 500  # connections that send nothing
PARTIAL = 500  # connections that send part of a request's headers
SLOW = 200  # clients that send their headers one byte a second
# The helper cuts a request whose headers are not complete 10 s after its
# connection was accepted; everything here waits far longer than that.
HEADER_DEADLINE = 10
CUT_WAIT = 90
# How long the figures may take to come back down once the clients are gone.
SETTLE_WAIT = 60
# Slack over the idle figures. Threads end at once, but the C library keeps
# a few stacks of ended threads for reuse, and the allocator keeps freed
# memory; the memory slack is far below what a thousand lost connections hold.
THREAD_SLACK = 4
FD_SLACK = 4
RSS_SLACK_KIB = 64 * 1024

# Descriptors a held connection costs: its socket on Linux; under Wine its
# socket and its thread cost the process about four (measured).
DESCRIPTORS_PER_CONNECTION = 4 if IS_WINDOWS_BUILD else 1

# The Linux build answers the mixed requests about three times as fast as
# the Windows build under Wine (24 s against 57 s for 100,000 here), so the
# Wine run sends a fifth of them.
MIXED_REQUESTS = 20_000 if IS_WINDOWS_BUILD else 100_000
MIXED_WARM_UP = MIXED_REQUESTS // 10
MIXED_CLIENTS = 4
MIXED_SEED = 17680
SMALL_PRINT = bytes(range(48)) + b"\n"


@pytest.fixture(scope="module", autouse=True)
def open_files():
    """Room for every socket of the test and of the helper it starts, which
    inherits the limit; returns what the helper needs."""
    needed = (SILENT + PARTIAL + SLOW) * DESCRIPTORS_PER_CONNECTION + 512
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        if hard != resource.RLIM_INFINITY and hard < needed:
            pytest.skip(f"the open-file limit {hard} is below {needed}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    yield needed
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


@pytest.fixture
def serving(helper, cups, open_files):
    """A serving helper. A sanitizer build keeps up to 256 MiB of freed
    memory aside to catch late uses; here it keeps a little, so that memory
    that grows stands out."""
    options = [helper.env.get("ASAN_OPTIONS", ""), "quarantine_size_mb=8"]
    env = {"ASAN_OPTIONS": ":".join(option for option in options if option)}
    with served(helper, env) as server:
        yield server


def idle_figures(pid):
    """The helper's figures once it has served a little and gone quiet."""
    for _ in range(3):
        assert request("GET", "/v1/hello")[0] == 200
    time.sleep(1)
    return Figures(pid)


def wait_back_to_idle(pid, idle, rss_slack_kib=RSS_SLACK_KIB):
    """Waits until threads and handles, and memory unless its slack is None,
    are back near the idle figures."""
    last = []

    def back():
        last[:] = [Figures(pid)]
        slack = last[0].rss_kib if rss_slack_kib is None else rss_slack_kib
        return last[0].within(idle, THREAD_SLACK, slack, FD_SLACK)

    assert wait_until(back, timeout=SETTLE_WAIT, pause=0.5), \
        f"idle {idle}, still {last[0]} after {SETTLE_WAIT} s"


def assert_stops_cleanly(serving):
    """Quits the helper: it must end with exit code 0, which a leak found at
    the exit of a sanitizer build would change."""
    status, _, body = serving.quit()
    assert (status, body) == (200, {"ok": True})
    assert serving.wait() == 0, serving.log()[-4000:]
    assert "LeakSanitizer" not in serving.log()


def connect():
    client = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    client.setblocking(False)
    return client


class Client:
    """One held connection: what it still has to send and how it ended."""

    def __init__(self, sock, to_send):
        self.sock = sock
        self.to_send = to_send
        self.sent = 0
        self.reply = b""
        self.connected_at = time.monotonic()
        self.ended_at = None


def dribble(slow_clients, stop):
    """Sends the next header byte of every slow client once a second."""
    while not stop.wait(1):
        for client in slow_clients:
            if client.ended_at is not None or client.sent >= len(client.to_send):
                continue
            try:
                client.sent += client.sock.send(
                    client.to_send[client.sent:client.sent + 1])
            except OSError:
                pass  # the helper cut it; the reader sees the end


def wait_for_ends(clients, timeout):
    """Reads from the clients until each connection has ended or the time is
    up; returns the clients still open."""
    selector = selectors.DefaultSelector()
    for client in clients:
        selector.register(client.sock, selectors.EVENT_READ, client)
    deadline = time.monotonic() + timeout
    open_count = len(clients)
    while open_count and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            client = key.data
            try:
                data = client.sock.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if data:
                client.reply += data
                continue
            client.ended_at = time.monotonic()
            selector.unregister(client.sock)
            open_count -= 1
    selector.close()
    return [client for client in clients if client.ended_at is None]


def hold_and_cut(pid):
    """One round: the connections held at once, hello served meanwhile, and
    every connection cut by the header deadline."""
    partial = f"GET /v1/hello HTTP/1.1\r\nHost: {HOST}\r\n".encode()
    # Sixty bytes: sent whole only after a minute, long past the deadline.
    slow_request = (f"GET /v1/hello HTTP/1.1\r\nHost: {HOST}\r\n"
                    "X-Pad: 0123456789\r\n\r\n").encode()
    clients = []
    stop = threading.Event()
    dribbler = None
    try:
        for index in range(SILENT + PARTIAL):
            client = Client(connect(), b"")
            if index >= SILENT:
                client.sock.send(partial)
            clients.append(client)
        slow = [Client(connect(), slow_request) for _ in range(SLOW)]
        clients += slow
        dribbler = threading.Thread(target=dribble, args=(slow, stop), daemon=True)
        dribbler.start()

        status, _, body = request("GET", "/v1/hello", timeout=30)
        assert (status, body["app"]) == (200, "morvane-quillet")
        wait_for_ends(clients, timeout=0.5)
        # On a busy machine making the connections can take longer than the
        # deadline, so the first may be cut by now; none may end sooner.
        early = [c for c in clients if c.ended_at is not None
                 and c.ended_at - c.connected_at < HEADER_DEADLINE]
        assert not early, f"{len(early)} connections ended before the header deadline"
        held = Figures(pid)

        still_open = wait_for_ends(clients, timeout=CUT_WAIT)
        assert not still_open, f"{len(still_open)} connections were never cut"
        assert [c.reply for c in clients if c.reply] == [], "a cut connection got a reply"
        unfinished = [c for c in slow if c.sent < len(slow_request)]
        assert len(unfinished) == SLOW, "a slow client finished its headers"
        assert request("GET", "/v1/hello")[0] == 200
        return held
    finally:
        stop.set()
        if dribbler:
            dribbler.join(timeout=10)
        for client in clients:
            client.sock.close()


@pytest.mark.lane(2)
def test_holds_a_thousand_connections_and_cuts_slow_headers(serving, open_files):
    pid = serving.process.pid
    assert open_file_limit(pid) >= open_files, "the helper cannot open enough sockets"
    idle = idle_figures(pid)
    held = hold_and_cut(pid)
    wait_back_to_idle(pid, idle, rss_slack_kib=None)
    # The first round leaves the allocators' caches filled; a second one
    # must not need more memory than the first left behind.
    after_first = Figures(pid)
    hold_and_cut(pid)
    wait_back_to_idle(pid, after_first)
    print(f"idle {idle}; {held} while held; {after_first} after the first round;"
          f" {Figures(pid)} after the second")
    assert_stops_cleanly(serving)


def read_reply(reader):
    """One reply from a buffered socket reader: (status, closes, body)."""
    status_line = reader.readline(1024)
    if not status_line:
        raise ConnectionError("the connection ended before a reply")
    status = int(status_line.split()[1])
    headers = {}
    while True:
        line = reader.readline(65536)
        if line in (b"\r\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    closes = headers.get("connection", "").lower() == "close"
    if "content-length" in headers:
        body = reader.read(int(headers["content-length"]))
    elif closes and status != 204:
        body = reader.read()
    else:
        body = b""
    return status, closes, body


def raw_request(method, path, headers=(), body=b""):
    lines = [f"{method} {path} HTTP/1.1", f"Host: {HOST}"]
    lines += [f"{name}: {value}" for name, value in headers]
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def mixed_kinds(network_printer):
    """(name, weight, request bytes, expected status) of every kind sent."""
    page = [("Origin", ORIGIN)]
    json_page = page + [("Content-Type", "application/json")]
    return [
        ("hello", 30, raw_request("GET", "/v1/hello"), 200),
        ("printers", 6, raw_request("GET", "/v1/printers", page), 200),
        ("refused origin", 10,
         raw_request("GET", "/v1/printers", [("Origin", "https://evil.test")]), 403),
        ("not found", 10, raw_request("GET", "/v1/nothing", page), 404),
        ("bad method", 8, raw_request("DELETE", "/v1/print", page), 405),
        ("preflight", 10, raw_request("OPTIONS", "/v1/print", page + [
            ("Access-Control-Request-Method", "POST")]), 204),
        ("bad print body", 6, raw_request("POST", "/v1/print", json_page,
                                          b'{"printer":"x","copies":2}'), 400),
        ("network print", 2, raw_request("POST", "/v1/print", json_page,
                                         print_body(network_printer, SMALL_PRINT)), 200),
        ("queue print", 0.05, raw_request("POST", "/v1/print", json_page,
                                          print_body(DEFAULT_QUEUE, SMALL_PRINT)), 200),
        ("malformed", 4, b"NOT HTTP AT ALL\r\n\r\n", 400),
        ("header too large", 0.5,
         raw_request("GET", "/v1/hello", [("X-Big", "b" * 40000)]), 431),
    ]


class MixedClient:
    """A client thread that sends its share of requests, keeping its
    connection alive for a while and then opening a new one."""

    def __init__(self, kinds, count, seed):
        self.kinds = kinds
        self.count = count
        self.random = random.Random(seed)
        self.sent = {}
        self.faults = []
        self.sock = None
        self.reader = None

    def run(self):
        weights = [kind[1] for kind in self.kinds]
        try:
            for _ in range(self.count):
                name, _, data, expected = self.random.choices(self.kinds, weights)[0]
                self.exchange(name, data, expected)
        except Exception as error:  # noqa: BLE001  reported by the test
            self.faults.append(f"{type(error).__name__}: {error}")
        finally:
            self.drop()

    def exchange(self, name, data, expected):
        if self.sock is None:
            self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=60)
            self.reader = self.sock.makefile("rb")
        self.sock.sendall(data)
        status, closes, _ = read_reply(self.reader)
        self.sent[name] = self.sent.get(name, 0) + 1
        if status != expected and len(self.faults) < 10:
            self.faults.append(f"{name}: status {status}, not {expected}")
        if closes or self.random.random() < 0.2:
            self.drop()

    def drop(self):
        if self.sock is not None:
            self.reader.close()
            self.sock.close()
            self.sock = None


def run_mixed(kinds, total, seed):
    """Sends total requests from several client threads; returns how many of
    each kind were sent."""
    share = total // MIXED_CLIENTS
    clients = [MixedClient(kinds, share, seed + i) for i in range(MIXED_CLIENTS)]
    threads = [threading.Thread(target=client.run, daemon=True) for client in clients]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=600)
    assert not any(thread.is_alive() for thread in threads), "a client hangs"
    faults = [fault for client in clients for fault in client.faults]
    assert faults == []
    sent = {}
    for client in clients:
        for name, count in client.sent.items():
            sent[name] = sent.get(name, 0) + count
    return sent


@pytest.mark.lane(1)
def test_many_requests_of_every_kind(serving, cups, namespace_printer):
    pid = serving.process.pid
    kinds = mixed_kinds("tcp://" + namespace_printer.printer)
    started = time.monotonic()
    warm = run_mixed(kinds, MIXED_WARM_UP, MIXED_SEED)
    warm_figures = Figures(pid)
    warmed = time.monotonic()
    rest = run_mixed(kinds, MIXED_REQUESTS - MIXED_WARM_UP, MIXED_SEED + 100)
    ended = time.monotonic()
    print(f"warm-up {MIXED_WARM_UP} in {warmed - started:.1f} s: {warm_figures}; "
          f"{MIXED_REQUESTS - MIXED_WARM_UP} more in {ended - warmed:.1f} s: "
          f"{Figures(pid)}; kinds {sorted(rest.items())}")
    wait_back_to_idle(pid, warm_figures)

    prints = warm.get("network print", 0) + rest.get("network print", 0)
    received = namespace_printer.wait_for_connections(prints)
    assert len(received) == prints
    assert set(received) == {SMALL_PRINT}
    queue_prints = warm.get("queue print", 0) + rest.get("queue print", 0)
    assert set(cups.captures[DEFAULT_QUEUE].take(queue_prints)) == {SMALL_PRINT}
    assert_stops_cleanly(serving)
