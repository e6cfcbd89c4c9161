"""Real browsers as the helper's clients: headless Chromium and headless
Firefox ESR open a page that imports web/quillet.js and calls the helper
serving in the foreground; the page posts what each call gave back to the
page server, which hands it to the test (it also shows it, for a person who
opens the page by hand)."""
import contextlib
import fcntl
import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from urllib.parse import urlencode

import pytest

from conftest import EXPECTED_ARCH, EXPECTED_OS
from cups_fixture import DEFAULT_QUEUE, QUEUES
from serving import (ServingHelper, data_dir, port_open, port_turn,
                     wait_until)

CHROMIUM = "/usr/bin/chromium"
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                  "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync"]
# Chromium counts a page on this address as public, so that Local Network
# Access applies to its requests to the helper on loopback.
PUBLIC_PAGE = "--ip-address-space-overrides=127.0.0.1:8080=public"
POLICY_DIR = "/etc/chromium/policies/managed"
POLICY_FILE = os.path.join(POLICY_DIR, "quillet-e2e-local-network.json")
# The policy folder is one for the machine: test sessions that run side by
# side (each in a network namespace of its own) take turns with it.
POLICY_LOCK = "/tmp/quillet-chromium-policy.lock"

FIREFOX = "/usr/bin/firefox-esr"
# A quiet profile: no first-run pages, no updates, no background requests.
FIREFOX_PREFS = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.auto": False,
    "app.normandy.enabled": False,
    "extensions.update.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.proxy.type": 0,
}

PAGE_PORT = 8080
PAGE_ORIGIN = f"http://127.0.0.1:{PAGE_PORT}"
# The same page server under a name the helper does not allow.
OTHER_ORIGIN = f"http://localhost:{PAGE_PORT}"

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ALL_BYTES = bytes(range(256))
TEXT = "Grüße 你好 ^XA\r\n"  # as the page's string step sends it, as UTF-8


class PageHandler(http.server.BaseHTTPRequestHandler):
    FILES = {
        "/page.html": (os.path.join(HERE, "browser_page.html"),
                       "text/html; charset=utf-8"),
        "/web/quillet.js": (os.path.join(ROOT, "web", "quillet.js"),
                            "text/javascript; charset=utf-8"),
    }

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path not in self.FILES:
            self.send_error(404)
            return
        file_name, content_type = self.FILES[path]
        with open(file_name, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        if self.path != "/results":
            self.send_error(404)
            return
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.results.put(json.loads(body))
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


class PageServer:
    """The test page and the module on 127.0.0.1:8080, from a thread; takes
    the results that a page posts back."""

    def __init__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PAGE_PORT),
                                                      PageHandler)
        self.server.results = queue.Queue()
        self.thread = threading.Thread(target=self.server.serve_forever,
                                       daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


def stop_group(process):
    """Ends the browser and every process it started (its own group)."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(timeout=30)


def page_url(origin, steps):
    query = {"printer": DEFAULT_QUEUE, "steps": ",".join(steps)}
    return f"{origin}/page.html?{urlencode(query)}"


def run_page(pages, steps, origin=PAGE_ORIGIN, flags=()):
    """Opens the page in headless Chromium; returns each step's outcome,
    as the page posted it back."""
    profile = tempfile.mkdtemp(prefix="quillet-chromium-")
    command = [CHROMIUM, *CHROMIUM_FLAGS, "--user-data-dir=" + profile,
               *flags, page_url(origin, steps)]
    try:
        return results_of(pages, "Chromium", command, dict(os.environ))
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def results_of(pages, name, command, env):
    """Runs a browser until its page posts its results back, then ends it.
    A browser that ends without them fails the test at once."""
    errors = tempfile.TemporaryFile()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=errors,
                               env=env, start_new_session=True)
    try:
        deadline = time.monotonic() + BROWSER_TIMEOUT
        ended = None
        while time.monotonic() < deadline:
            try:
                return pages.server.results.get(timeout=0.5)
            except queue.Empty:
                pass
            if ended is None and process.poll() is not None:
                ended = time.monotonic()
            # Results already on their way still arrive after the exit.
            if ended is not None and time.monotonic() - ended > 5:
                break
        errors.seek(0)
        text = errors.read().decode(errors="replace")[-4000:]
        how = f"ended ({process.returncode})" if ended else "ran out of time"
        pytest.fail(f"{name} {how}; its page posted no results:\n{text}")
    finally:
        stop_group(process)
        errors.close()


def run_firefox(pages, steps, origin=PAGE_ORIGIN, prefs=None):
    """Opens the page in headless Firefox ESR; returns each step's outcome,
    as the page posted it back."""
    profile = tempfile.mkdtemp(prefix="quillet-firefox-")
    with open(os.path.join(profile, "user.js"), "w") as f:
        for name, value in {**FIREFOX_PREFS, **(prefs or {})}.items():
            f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
    env = dict(os.environ, MOZ_HEADLESS="1", HOME=profile)
    command = [FIREFOX, "--headless", "--no-remote", "--profile", profile,
               page_url(origin, steps)]
    try:
        return results_of(pages, "Firefox", command, env)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


# Firefox counts a page on this address as public, so that its Local Network
# Access applies to the page's requests to the helper on loopback.
FIREFOX_PUBLIC_PAGE = {"network.lna.address_space.public.override":
                       f"127.0.0.1:{PAGE_PORT}"}

BROWSERS = ["chromium", "firefox"]
# A browser has this long to start, run a page's steps and post them back.
BROWSER_TIMEOUT = 120


@pytest.fixture(params=BROWSERS)
def browser(request, pages):
    """Runs the page's steps in one browser: browser(steps, origin=...)."""
    if request.param == "chromium":
        return lambda steps, origin=PAGE_ORIGIN: run_page(pages, steps, origin)
    return lambda steps, origin=PAGE_ORIGIN: run_firefox(pages, steps, origin)


def failure(code, status, unavailable=False, may_have_printed=False):
    """What the page writes for a QuilletError, less its message."""
    return {"name": "HelperUnavailableError" if unavailable else "QuilletError",
            "quilletError": True, "unavailable": unavailable,
            "code": code, "status": status, "mayHavePrinted": may_have_printed}


def error_of(outcome):
    assert "error" in outcome, f"expected an error, got {outcome}"
    error = dict(outcome["error"])
    assert error.pop("message")
    return error


@pytest.fixture
def pages():
    # The page port is fixed too, so it is used only in the port's turn.
    with port_turn():
        server = PageServer()
        try:
            yield server
        finally:
            server.close()


@pytest.fixture
def serving(helper, cups, pages):
    folder = data_dir(helper.env)
    os.makedirs(folder, exist_ok=True)
    origins = os.path.join(folder, "origins.txt")
    with open(origins, "w") as f:
        f.write("# the test page\n" + PAGE_ORIGIN + "\n")
    server = ServingHelper(helper)
    try:
        yield server.wait_serving()
    finally:
        server.cleanup()
        os.remove(origins)
    assert wait_until(lambda: not port_open(), timeout=30), "the port stayed open"


@pytest.fixture
def local_network_policy():
    """Writes the managed policy that lets the page reach the local network;
    removes it afterwards."""
    if os.geteuid() != 0:
        pytest.skip("Chromium's managed policies are written as root")

    def allow(urls):
        os.makedirs(POLICY_DIR, exist_ok=True)
        with open(POLICY_FILE, "w") as f:
            json.dump({"LocalNetworkAccessAllowedForUrls": urls}, f)

    with open(POLICY_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # The folders this test makes, innermost first, to remove them again.
        made = []
        folder = POLICY_DIR
        while not os.path.isdir(folder):
            made.append(folder)
            folder = os.path.dirname(folder)
        # A file left by a run that was killed would allow what must be
        # blocked.
        if os.path.exists(POLICY_FILE):
            os.remove(POLICY_FILE)
        try:
            yield allow
        finally:
            if os.path.exists(POLICY_FILE):
                os.remove(POLICY_FILE)
            for folder in made:
                with contextlib.suppress(OSError):  # gone, or in use by now
                    os.rmdir(folder)


def test_page_prints_through_the_module(serving, cups, browser):
    results = browser(["printAborted", "hello", "printers", "printBytes",
                       "printText", "printForeign", "printBlob", "printDataView",
                       "printBadData", "printUnknown", "waitForHelper"])

    hello = {"app": "morvane-quillet", "api": 1, "version": "1.1.4",
             "os": EXPECTED_OS, "arch": EXPECTED_ARCH}
    assert results["hello"] == {"value": hello}
    assert results["waitForHelper"] == {"value": hello}
    listed = results["printers"]["value"]["printers"]
    assert sorted(p["name"] for p in listed if p["name"] in QUEUES) == sorted(QUEUES)
    assert [p["name"] for p in listed if p["default"]] == [DEFAULT_QUEUE]

    text = TEXT.encode()
    printed = [ALL_BYTES, text, ALL_BYTES[::-1], b"Blob", ALL_BYTES[1:5]]
    for step, data in zip(["printBytes", "printText", "printForeign",
                           "printBlob", "printDataView"], printed):
        assert results[step] == {"value": {"ok": True, "bytes": len(data)}}, step
    # The aborted print came first: had it been sent, its job would be first.
    assert cups.captures[DEFAULT_QUEUE].take(len(printed)) == printed

    assert error_of(results["printAborted"]) == failure("ABORTED", 0)
    assert error_of(results["printBadData"]) == failure("BAD_REQUEST", 0)
    assert error_of(results["printUnknown"]) == failure("PRINTER_NOT_FOUND", 404)


def test_page_of_another_origin_is_refused(serving, cups, browser):
    # The helper's refusal has no CORS headers, so the browser hides it; the
    # module still tells it from a helper that is not there.
    printed = len(cups.captures[DEFAULT_QUEUE].received())
    results = browser(["hello", "printers", "printBytes", "waitForHelper"],
                      origin=OTHER_ORIGIN)

    for step in ("hello", "printers", "printBytes", "waitForHelper"):
        assert error_of(results[step]) == failure("ORIGIN_REFUSED", 0), step
    log = serving.log()
    for path in ("/v1/hello", "/v1/printers", "/v1/print"):
        assert f'refused origin="{OTHER_ORIGIN}" path="{path}" code=ORIGIN_REFUSED' \
            in log
    assert len(cups.captures[DEFAULT_QUEUE].received()) == printed


def test_no_helper_is_unavailable(pages, cups, browser):
    assert wait_until(lambda: not port_open(), timeout=30), \
        "something else serves on the helper's port"
    printed = len(cups.captures[DEFAULT_QUEUE].received())
    results = browser(["hello", "printBytes", "waitForHelper"])

    for step in ("hello", "printBytes", "waitForHelper"):
        assert error_of(results[step]) == \
            failure("HELPER_UNAVAILABLE", 0, unavailable=True), step
    assert len(cups.captures[DEFAULT_QUEUE].received()) == printed


def test_local_network_access_blocks_a_public_page(serving, cups, pages,
                                                   local_network_policy):
    printed = len(cups.captures[DEFAULT_QUEUE].received())
    results = run_page(pages, ["hello", "printBytes"], flags=[PUBLIC_PAGE])

    # The helper serves and allows the page's origin, yet nothing reaches
    # it: without the policy, Chromium denies the permission (a headless
    # browser cannot ask) and blocks every request, the module's probe
    # without CORS too, before it is sent.
    for step in ("hello", "printBytes"):
        assert error_of(results[step]) == \
            failure("HELPER_UNAVAILABLE", 0, unavailable=True), step
    assert "refused" not in serving.log()
    assert len(cups.captures[DEFAULT_QUEUE].received()) == printed

    local_network_policy([PAGE_ORIGIN])
    results = run_page(pages, ["hello", "printBytes"], flags=[PUBLIC_PAGE])

    assert results["hello"]["value"]["app"] == "morvane-quillet"
    assert results["printBytes"] == {"value": {"ok": True, "bytes": len(ALL_BYTES)}}
    assert cups.captures[DEFAULT_QUEUE].take() == [ALL_BYTES]


def test_firefox_holds_a_public_page_s_requests_to_loopback(serving, cups, pages):
    printed = len(cups.captures[DEFAULT_QUEUE].received())
    results = run_firefox(pages, ["hello", "printSoon"], prefs=FIREFOX_PUBLIC_PAGE)

    # Firefox waits for a permission that a headless browser cannot ask for:
    # nothing is sent and nothing fails, so the module's time-outs end the
    # calls; for a print it cannot tell that nothing was sent.
    assert error_of(results["hello"]) == failure("TIMEOUT", 0)
    assert error_of(results["printSoon"]) == \
        failure("TIMEOUT", 0, may_have_printed=True)
    assert "refused" not in serving.log()
    assert len(cups.captures[DEFAULT_QUEUE].received()) == printed

    # Without blocking, the same page reaches the helper.
    results = run_firefox(pages, ["hello", "printBytes"],
                          prefs={**FIREFOX_PUBLIC_PAGE,
                                 "network.lna.blocking": False})

    assert results["hello"]["value"]["app"] == "morvane-quillet"
    assert results["printBytes"] == {"value": {"ok": True, "bytes": len(ALL_BYTES)}}
    assert cups.captures[DEFAULT_QUEUE].take() == [ALL_BYTES]
