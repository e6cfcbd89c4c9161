"""Measures the helper against its peers, side by side in one run, and prints
one table. bench/run.sh builds everything, makes the network namespace and
cleans up; this file starts and stops its own processes and records their
ids in the file given by --pids, so that run.sh can stop them on any exit.

Every figure is a median over alternating rounds of the helper and its peer.
A round that does not give the expected answer ends the run with an error:
no figure comes from a failed request.
"""
import argparse
import base64
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import time

HELPER_PORT = 17680
HELPER_HOST = f"127.0.0.1:{HELPER_PORT}"
ORIGIN = "https://print.example.com"
MiB = 1 << 20
HERE = os.path.dirname(os.path.abspath(__file__))

WRK_WARMUP = "2s"
WRK_ROUND = "3s"
WRK_ROUNDS = 5
PRINT_ROUNDS = 7
IDLE_SECONDS = 10
# How long the helper keeps the block of a freed print for the next one
# (kKeepFreedLargeBlock).
KEEP_FREED_BLOCK_SECONDS = 10
VERSION_RUNS = 101
STDIO_RUNS = 3


class Failure(Exception):
    """A measurement that could not be taken."""


# ---- processes ------------------------------------------------------------

class Processes:
    """The processes this run started; each is stopped by its id."""

    def __init__(self, pid_file):
        self.pid_file = pid_file
        self.started = []

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.started.append(process)
        with open(self.pid_file, "a") as pids:
            pids.write(f"{process.pid}\n")
        return process

    def stop(self, process, sig=signal.SIGTERM, wait=10):
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(wait)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop_all(self):
        for process in reversed(self.started):
            self.stop(process)


def progress(text):
    print(text + " ...", file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, what, timeout=15):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.01)
    raise Failure(f"timed out waiting for {what}")


def proc_status(pid):
    """The numeric fields of /proc/PID/status in KiB or counts."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            parts = value.split()
            if parts and parts[0].isdigit():
                fields[name] = int(parts[0])
    return fields


def context_switches(pid):
    """Voluntary and involuntary switches of all the threads of pid."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            fields = proc_status(f"{pid}/task/{task}")
        except FileNotFoundError:
            continue  # the thread ended meanwhile
        total += fields["voluntary_ctxt_switches"]
        total += fields["nonvoluntary_ctxt_switches"]
    return total


# ---- HTTP over plain sockets ----------------------------------------------

def read_reply(sock):
    """Status and body of one HTTP reply with a Content-Length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise Failure("connection ended before the reply's headers")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise Failure("connection ended inside the reply's body")
        body += chunk
    return status, headers, body


def get(port, path, host):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n"
                     "Connection: close\r\n\r\n".encode())
        return read_reply(sock)


# ---- the helper -----------------------------------------------------------

class Helper:
    """The Release build serving HTTP in the foreground with a data folder
    of its own."""

    def __init__(self, procs, exe, work):
        self.log_path = os.path.join(work, "helper.stderr")
        env = {k: v for k, v in os.environ.items() if k != "LOCALAPPDATA"}
        env["HOME"] = os.path.join(work, "home")
        env["USERPROFILE"] = env["HOME"]
        # No CUPS server is contacted: network prints do not use it.
        env["CUPS_SERVER"] = os.path.join(work, "no-cups.sock")
        os.makedirs(env["HOME"], exist_ok=True)
        self.procs = procs
        with open(self.log_path, "w") as log:
            self.process = procs.start([exe, "--foreground"], env=env,
                                       stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=log)
        wait_for(self.serving, "the helper to serve")

    def serving(self):
        if self.process.poll() is not None:
            raise Failure("the helper ended: " + self.log())
        return "serving http://" in self.log()

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    @property
    def pid(self):
        return self.process.pid

    def stop(self):
        self.procs.stop(self.process)


# ---- figure 1: hello under wrk against nginx ------------------------------

NGINX_CONF = """daemon off;
master_process on;
worker_processes auto;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  server_tokens off;
  keepalive_requests 100000000;
  client_body_temp_path {work}/nginx-body;
  server {{
    listen 127.0.0.1:{port};
    location = /v1/hello {{
      default_type "{content_type}";
      add_header Cache-Control no-store;
      add_header X-Content-Type-Options nosniff;
      return 200 '{body}';
    }}
  }}
}}
"""


def start_nginx(procs, work, reply_headers, reply_body):
    port = free_port()
    body = reply_body.decode()
    if "'" in body or "\\" in body:
        raise Failure("the hello body cannot be put in the nginx config")
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(work=work, port=port, body=body,
                                  content_type=reply_headers["content-type"]))
    process = procs.start(["nginx", "-e", os.path.join(work, "nginx-early.log"),
                           "-p", work, "-c", conf],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def listening():
        if process.poll() is not None:
            raise Failure("nginx ended; see its log in the work folder")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    wait_for(listening, "nginx to listen")
    status, headers, body = get(port, "/v1/hello", f"127.0.0.1:{port}")
    if status != 200 or body != reply_body:
        raise Failure(f"nginx answers {status} {body!r}, not the hello reply")
    for name in ("content-type", "cache-control", "x-content-type-options"):
        if headers.get(name) != reply_headers.get(name):
            raise Failure(f"nginx's {name} differs from the helper's")
    return process, port


LATENCY_UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3}


def wrk(url, duration):
    """Requests per second and the 99th percentile latency in ms."""
    out = subprocess.run(["wrk", "-t2", "-c50", f"-d{duration}", "--latency",
                          url], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise Failure("wrk saw failed requests:\n" + out)
    rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p99 = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    if not rate or not p99:
        raise Failure("wrk's output was not understood:\n" + out)
    return float(rate.group(1)), float(p99.group(1)) * LATENCY_UNITS[p99.group(2)]


def hello_figures(procs, work):
    status, headers, body = get(HELPER_PORT, "/v1/hello", HELPER_HOST)
    if status != 200:
        raise Failure(f"the helper answered hello with {status}")
    nginx, port = start_nginx(procs, work, headers, body)
    urls = {"helper": f"http://{HELPER_HOST}/v1/hello",
            "nginx": f"http://127.0.0.1:{port}/v1/hello"}
    try:
        for url in urls.values():
            wrk(url, WRK_WARMUP)
        rates = {name: [] for name in urls}
        p99s = {name: [] for name in urls}
        for _ in range(WRK_ROUNDS):
            for name, url in urls.items():
                rate, p99 = wrk(url, WRK_ROUND)
                rates[name].append(rate)
                p99s[name].append(p99)
    finally:
        procs.stop(nginx, signal.SIGQUIT)
    med = statistics.median
    return ({n: med(v) for n, v in rates.items()},
            {n: med(v) for n, v in p99s.items()})


# ---- figure 2: a 16 MiB print to a network printer -------------------------

def print_figures(procs, print_bench, helper, netns, printer_address):
    """bench/print_bench.cpp: the helper's print against the limit of this
    machine for the same bytes, every side in C++ (a slow sink would slow
    the limit and flatter the helper)."""
    process = procs.start(
        [print_bench, str(helper.pid), f"/var/run/netns/{netns}",
         printer_address, ORIGIN, str(PRINT_ROUNDS)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, errors = process.communicate(timeout=600)
    if process.returncode != 0:
        lines = errors.strip().splitlines()
        raise Failure(lines[-1] if lines else "print_bench failed")
    figures = json.loads(out.strip().splitlines()[-1])
    return {
        "helper_s": figures["helper_ms"] / 1e3,
        "plain_s": (figures["upload_ms"] + figures["copy_ms"]) / 1e3,
        "peak_above_idle": figures["peak_above_idle"],
        "request_bytes": figures["request_bytes"],
        "data_bytes": figures["data_bytes"],
    }


# ---- figure 3: the stdio service on its largest line ----------------------

def stdio_lines(work):
    data = base64.b64encode(bytes(range(256)) * (2_097_152 // 256)).decode()
    largest = os.path.join(work, "stdio-largest.txt")
    with open(largest, "w") as f:
        f.write('{"id":"max","op":"print","printer":"no such printer",'
                f'"data":"{data}"}}\n')
    # The baseline takes the same road with one byte of data, so that what
    # a print loads (the spooler's library) is in both.
    small = os.path.join(work, "stdio-small.txt")
    with open(small, "w") as f:
        f.write('{"id":"small","op":"print","printer":"no such printer",'
                '"data":"QQ=="}\n')
    return small, largest


def stdio_peak_kib(exe, line_file, env):
    """Peak RSS of one stdio run over line_file, and its reply."""
    with open(line_file) as stdin:
        run = subprocess.run(["/usr/bin/time", "-f", "%M", exe, "--stdio"],
                             stdin=stdin, capture_output=True, text=True,
                             env=env, timeout=60)
    reply = json.loads(run.stdout)
    return int(run.stderr.split()[-1]), reply


def stdio_figures(exe, stdio_bench, work):
    env = dict(os.environ, CUPS_SERVER=os.path.join(work, "no-cups.sock"))
    small, largest = stdio_lines(work)
    idle, peak = [], []
    for _ in range(STDIO_RUNS):
        for line_file, kibs in ((small, idle), (largest, peak)):
            kib, reply = stdio_peak_kib(exe, line_file, env)
            # The data decoded; only the made-up printer is missing.
            if reply.get("error", {}).get("code") not in ("PRINTER_NOT_FOUND",
                                                          "PRINT_FAILED"):
                raise Failure(f"a stdio print was refused: {reply}")
            kibs.append(kib)
    out = subprocess.run([stdio_bench, "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true",
                          "--benchmark_format=json"],
                         capture_output=True, text=True, check=True,
                         timeout=120).stdout
    rates = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            rates[run["run_name"].split("/")[0]] = run["bytes_per_second"]
    return {
        "line_bytes": os.path.getsize(largest),
        "above_idle": (statistics.median(peak) - statistics.median(idle)) * 1024,
        "decode_gbs": rates["BM_DecodeMaximumPrintLine"] / 1e9,
        "scalar_gbs": rates["BM_ScalarTableDecode"] / 1e9,
    }


# ---- figure 4: idle, start and size -----------------------------------------

def idle_figures(helper):
    time.sleep(0.5)  # let start-up settle
    rss_kib = proc_status(helper.pid)["VmRSS"]
    before = context_switches(helper.pid)
    time.sleep(IDLE_SECONDS)
    after = context_switches(helper.pid)
    return {"rss": rss_kib * 1024, "wakeups": (after - before) / IDLE_SECONDS}


def rss_after_prints(helper):
    """Resident memory once the block the prints' data took is given back
    (the helper keeps the last one freed for a while, for the next print)."""
    time.sleep(KEEP_FREED_BLOCK_SECONDS + 2)
    return proc_status(helper.pid)["VmRSS"] * 1024


def spawn_seconds(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull,
                                        os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise Failure(f"{argv} failed")
    return elapsed


def version_figures(exe):
    if subprocess.run([exe, "--version"], capture_output=True,
                      text=True).stdout.strip() == "":
        raise Failure("--version printed nothing")
    helper, peer = [], []
    for _ in range(VERSION_RUNS):
        helper.append(spawn_seconds([exe, "--version"]))
        peer.append(spawn_seconds(["/bin/true"]))
    return statistics.median(helper), statistics.median(peer)


# ---- the table --------------------------------------------------------------

def yes_no(met):
    return "yes" if met else "NO"


def table(rows):
    header = ("figure", "helper", "peer", "ratio", "goal", "met?")
    widths = [max(len(str(row[i])) for row in rows + [header])
              for i in range(len(header))]
    lines = []
    for row in [header] + rows:
        lines.append("| " + " | ".join(str(cell).ljust(width) for cell, width
                                       in zip(row, widths)) + " |")
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def build_rows(hello, prints, stdio, idle, version, exe_size):
    rates, p99 = hello
    rows = []
    ratio = rates["helper"] / rates["nginx"]
    rows.append(("GET /v1/hello, 50 connections (req/s)",
                 f"{rates['helper']:.0f}", f"{rates['nginx']:.0f} nginx",
                 f"{ratio:.2f}", ">= 0.95", yes_no(ratio >= 0.95)))
    rows.append(("GET /v1/hello, 99th percentile latency",
                 f"{p99['helper']:.2f} ms", f"{p99['nginx']:.2f} ms nginx",
                 f"{p99['nginx'] / p99['helper']:.2f}", "-", "-"))
    ratio = prints["plain_s"] / prints["helper_s"]
    data_mib = prints["data_bytes"] / MiB
    rows.append((f"print {data_mib:.1f} MiB to a network printer (time)",
                 f"{prints['helper_s'] * 1e3:.1f} ms",
                 f"{prints['plain_s'] * 1e3:.1f} ms upload + copy",
                 f"{ratio:.2f}", ">= 0.7", yes_no(ratio >= 0.7)))
    above = prints["peak_above_idle"] / prints["data_bytes"]
    rows.append((f"print {data_mib:.1f} MiB: peak memory above idle",
                 f"{prints['peak_above_idle'] / MiB:.1f} MiB",
                 f"{data_mib:.1f} MiB data", f"{above:.2f}", "<= 1.5",
                 yes_no(above <= 1.5)))
    rows.append(("stdio largest line: decode speed",
                 f"{stdio['decode_gbs']:.2f} GB/s",
                 f"{stdio['scalar_gbs']:.2f} GB/s scalar table",
                 f"{stdio['decode_gbs'] / stdio['scalar_gbs']:.2f}",
                 ">= 1.5 GB/s", yes_no(stdio["decode_gbs"] >= 1.5)))
    above = stdio["above_idle"] / stdio["line_bytes"]
    rows.append(("stdio largest line: peak memory above idle",
                 f"{stdio['above_idle'] / MiB:.2f} MiB",
                 f"{stdio['line_bytes'] / MiB:.2f} MiB line",
                 f"{above:.2f}", "<= 1.0", yes_no(above <= 1.0)))
    rows.append(("idle: resident memory after start",
                 f"{idle['rss'] / MiB:.2f} MiB", "-", "-", "<= 4 MiB",
                 yes_no(idle["rss"] <= 4 * MiB)))
    rows.append(("idle: resident memory after the prints",
                 f"{idle['rss_after_prints'] / MiB:.2f} MiB", "-", "-",
                 "<= 4 MiB", yes_no(idle["rss_after_prints"] <= 4 * MiB)))
    rows.append((f"idle: wake-ups per second over {IDLE_SECONDS} s",
                 f"{idle['wakeups']:.1f}", "-", "-", "0",
                 yes_no(idle["wakeups"] == 0)))
    helper_s, peer_s = version
    rows.append(("--version (time)", f"{helper_s * 1e3:.2f} ms",
                 f"{peer_s * 1e3:.2f} ms /bin/true",
                 f"{peer_s / helper_s:.2f}", "-", "-"))
    rows.append(("win32 product size", f"{exe_size / 1e6:.2f} MB", "-", "-",
                 "<= 2 MB", yes_no(exe_size <= 2_000_000)))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--stdio-bench", required=True)
    parser.add_argument("--print-bench", required=True)
    parser.add_argument("--win32-exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--pids", required=True)
    parser.add_argument("--netns", required=True)
    parser.add_argument("--printer-address", required=True)
    args = parser.parse_args()

    # run.sh ends this run with SIGTERM: stop what it started first.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    procs = Processes(args.pids)
    try:
        helper = Helper(procs, args.exe, args.work)
        progress(f"idle helper: memory and wake-ups over {IDLE_SECONDS} s")
        idle = idle_figures(helper)
        progress("16 MiB prints to the namespace printer, and plain copies")
        prints = print_figures(procs, args.print_bench, helper, args.netns,
                               args.printer_address)
        progress("idle helper: memory once the prints' block is given back")
        idle["rss_after_prints"] = rss_after_prints(helper)
        progress("GET /v1/hello with wrk, helper and nginx in turn")
        hello = hello_figures(procs, args.work)
        helper.stop()
        progress("stdio service on its largest line")
        stdio = stdio_figures(args.exe, args.stdio_bench, args.work)
        progress("--version against /bin/true")
        version = version_figures(args.exe)
    except (Failure, subprocess.SubprocessError, OSError) as e:
        print(f"figures: {e}", file=sys.stderr)
        return 1
    finally:
        procs.stop_all()
    print(table(build_rows(hello, prints, stdio, idle, version,
                           os.path.getsize(args.win32_exe))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
