"""Printing on the spooler through --stdio: the Linux helper over CUPS, the
Windows build under Wine through Wine's own spooler, which also prints
through CUPS. The printers are the raw queues of the session's private CUPS
server; their captures receive the printed bytes."""
import base64
import json
import os

import pytest

from conftest import IS_WINDOWS_BUILD
from cups_fixture import DEFAULT_QUEUE, QUEUES


def stdio(helper, requests, **kwargs):
    lines = b"".join(json.dumps(r).encode() + b"\n" for r in requests)
    result = helper.run(["--stdio"], input=lines, **kwargs)
    assert result.returncode == 0, result.stderr
    out = result.stdout.split(b"\n")
    assert out[-1] == b""
    return [json.loads(line) for line in out[:-1]]


def print_request(printer, data, id="p", title=None):
    request = {"id": id, "op": "print", "printer": printer,
               "data": base64.b64encode(data).decode()}
    if title is not None:
        request["title"] = title
    return request


def listed(helper):
    [reply] = stdio(helper, [{"id": "l", "op": "printers"}])
    assert reply["ok"], reply
    return reply["result"]["printers"]


def test_lists_the_queues_with_the_default_marked(helper, cups):
    printers = listed(helper)
    ours = [p for p in printers if p["name"] in QUEUES]
    assert sorted(p["name"] for p in ours) == sorted(QUEUES)
    assert [p["name"] for p in printers if p["default"]] == [DEFAULT_QUEUE]


def test_prints_every_byte_value_unchanged(helper, cups):
    data = bytes(range(256)) * 3
    [reply] = stdio(helper, [print_request(DEFAULT_QUEUE, data, title="every byte")])
    assert reply == {"id": "p", "ok": True, "result": {"ok": True}}
    assert cups.captures[DEFAULT_QUEUE].take() == [data]


def test_prints_more_than_64_kib_unchanged(helper, cups):
    data = os.urandom(300_000) + bytes(range(256))
    [reply] = stdio(helper, [print_request("QuilletLabel", data)])
    assert reply["ok"], reply
    assert cups.captures["QuilletLabel"].take() == [data]


def test_name_in_another_case_prints_on_the_queue(helper, cups):
    [reply] = stdio(helper, [print_request("quilletlabel", b"case\n")])
    assert reply["ok"], reply
    assert cups.captures["QuilletLabel"].take() == [b"case\n"]


def test_two_prints_make_two_jobs_in_order(helper, cups):
    replies = stdio(helper, [print_request(DEFAULT_QUEUE, b"first\x00", id="1"),
                             print_request(DEFAULT_QUEUE, b"second\xff", id="2")])
    assert [r["ok"] for r in replies] == [True, True]
    jobs = cups.captures[DEFAULT_QUEUE].take(2)
    assert sorted(jobs) == sorted([b"first\x00", b"second\xff"])


@pytest.mark.parametrize("name", ["NoSuchQueue", "tcp://127.0.0.1:9100", "Quillet"])
def test_unknown_name_is_not_found(helper, cups, name):
    [reply] = stdio(helper, [print_request(name, b"x")])
    assert reply == {"id": "p", "ok": False, "error": {"code": "PRINTER_NOT_FOUND"}}


@pytest.fixture
def rejecting_queue(cups):
    name = "QuilletRejecting"
    capture = cups.add_queue(name)
    cups.run("cupsreject", name)
    yield name, capture
    cups.run("lpadmin", "-x", name)


# Wine's spooler keeps a document in a spool file of its own and hands it to
# CUPS when the document ends. Its CUPS port waits for the first line (up to
# a line feed, or 257 bytes) before it asks CUPS for a job: when that happens
# while the data is written, the refusal makes EndDocPrinter fail, which the
# helper reports as PRINT_UNKNOWN (every byte had been written). Shorter data
# without a line feed reaches CUPS only in the port's end-of-document step,
# whose failure Wine drops, so EndDocPrinter reports success.
WINE_DROPS_REFUSAL = pytest.mark.xfail(
    IS_WINDOWS_BUILD, strict=True,
    reason="Wine's CUPS port ignores a refused job at the end of a short document")


@pytest.mark.parametrize("data", [
    b"refused\n",
    bytes(range(256)) * 2,
    pytest.param(b"x", marks=WINE_DROPS_REFUSAL),
], ids=["line", "long", "short"])
def test_queue_that_refuses_jobs_never_reports_success(helper, cups, rejecting_queue, data):
    name, capture = rejecting_queue
    assert name in [p["name"] for p in listed(helper)]
    [reply] = stdio(helper, [print_request(name, data)])
    assert not reply["ok"], reply
    if IS_WINDOWS_BUILD:
        assert reply["error"]["code"] == "PRINT_UNKNOWN"
    else:
        # The stand-in asks CUPS for the job when the document starts.
        assert reply["error"]["code"] == "PRINT_FAILED"
    assert capture.received() == []


def test_stopped_queue_holds_the_job_until_enabled(helper, cups):
    name = "QuilletStopped"
    capture = cups.add_queue(name)
    try:
        cups.run("cupsdisable", name)
        [reply] = stdio(helper, [print_request(name, b"held\x00\xff")])
        # A stopped queue still accepts jobs: the spooler has every byte.
        assert reply["ok"], reply
        assert capture.received() == []
        cups.run("cupsenable", name)
        assert capture.take() == [b"held\x00\xff"]
    finally:
        cups.run("lpadmin", "-x", name)
