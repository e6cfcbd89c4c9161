"""The helper serving its HTTP API in the foreground, used as a web page and
a client would: the gate, the printer list of the session's CUPS queues,
prints to a queue and to a network printer in a namespace, and the ways it
stops."""
import signal

import pytest

from conftest import IS_WINDOWS_BUILD, EXPECTED_OS, EXPECTED_ARCH
from cups_fixture import DEFAULT_QUEUE, QUEUES
from netns import namespace_printer  # noqa: F401  (a fixture)
from serving import (ORIGIN, from_page, print_body, request,
                     serving)  # noqa: F401  (serving is a fixture)


def test_hello_and_the_gate(serving):
    status, headers, body = request("GET", "/v1/hello")
    assert status == 200
    assert list(body.items()) == [("app", "morvane-quillet"), ("api", 1),
                                  ("version", "1.1.4"), ("os", EXPECTED_OS),
                                  ("arch", EXPECTED_ARCH)]
    assert headers["Content-Type"] == "application/json; charset=utf-8"
    assert headers["Cache-Control"] == "no-store"

    assert request("GET", "/v1/hello", host="evil.test:17680")[2] == \
        {"ok": False, "error": {"code": "HOST_REFUSED"}}
    assert request("GET", "/v1/printers", {"Origin": "https://evil.test"})[:1] == (403,)
    status, headers, body = request("OPTIONS", "/v1/print", {
        "Origin": ORIGIN, "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Private-Network": "true"})
    assert status == 204 and body is None
    assert headers["Access-Control-Allow-Origin"] == ORIGIN
    assert headers["Access-Control-Allow-Private-Network"] == "true"
    assert "refused host=\"evil.test:17680\" path=\"/v1/hello\" code=HOST_REFUSED" \
        in serving.log()


def test_lists_and_prints_on_the_spooler(serving, cups):
    status, _, body = from_page("GET", "/v1/printers")
    assert status == 200
    ours = [p for p in body["printers"] if p["name"] in QUEUES]
    assert sorted(p["name"] for p in ours) == sorted(QUEUES)
    assert [p["name"] for p in body["printers"] if p["default"]] == [DEFAULT_QUEUE]

    data = bytes(range(256)) * 40 + b"\n"
    status, _, body = from_page("POST", "/v1/print",
                                print_body(DEFAULT_QUEUE.lower(), data, "Invoice"))
    assert (status, body) == (200, {"ok": True, "bytes": len(data)})
    assert cups.captures[DEFAULT_QUEUE].take() == [data]

    status, _, body = from_page("POST", "/v1/print", print_body("NoSuchQueue", b"x\n"))
    assert (status, body["error"]["code"]) == (404, "PRINTER_NOT_FOUND")
    status, _, body = from_page("POST", "/v1/print", b'{"printer":"x","copies":2}')
    assert (status, body["error"]["code"]) == (400, "BAD_REQUEST")
    assert "print refused code=BAD_REQUEST: body: json: unknown field" in serving.log()


def test_prints_to_a_network_printer(serving, namespace_printer):
    data = bytes((i * 7) & 0xFF for i in range(3 << 20))
    name = "tcp://" + namespace_printer.printer
    status, _, body = from_page("POST", "/v1/print", print_body(name, data))
    assert (status, body) == (200, {"ok": True, "bytes": len(data)})
    assert namespace_printer.wait_for_connections(1) == [data]

    closed = "tcp://" + namespace_printer.closed_printer
    status, _, body = from_page("POST", "/v1/print", print_body(closed, b"x"))
    assert (status, body["error"]["code"]) == (502, "PRINT_FAILED")
    status, _, body = from_page("POST", "/v1/print",
                                print_body("tcp://127.0.0.1:9100", b"x"))
    assert (status, body["error"]["code"]) == (404, "PRINTER_NOT_FOUND")


def test_quit_with_the_token(serving):
    status, _, body = serving.quit(serving.token()[:-1] + "x")
    assert (status, body["error"]["code"]) == (403, "TOKEN_REFUSED")
    status, _, body = request("POST", "/v1/control/quit",
                              {"Origin": ORIGIN, "X-Morvane-Control": serving.token()}, b"")
    assert (status, body["error"]["code"]) == (403, "ORIGIN_REFUSED")

    status, _, body = serving.quit()
    assert (status, body) == (200, {"ok": True})
    assert serving.wait() == 0
    log = serving.log()
    assert "quit requested through the control endpoint" in log
    assert log.rstrip().endswith("stopped")


@pytest.mark.skipif(IS_WINDOWS_BUILD, reason="a GUI program under Wine ignores SIGINT")
def test_interrupt_stops_the_helper(serving):
    serving.process.send_signal(signal.SIGINT)
    assert serving.wait() == 0
    log = serving.log()
    assert "stopping: " in log
    assert log.rstrip().endswith("stopped")
