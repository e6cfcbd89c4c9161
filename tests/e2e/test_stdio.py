"""The stdio service of the real executable: one reply line per request line."""
import base64
import json
import subprocess

from conftest import EXPECTED_ARCH, EXPECTED_OS

HELLO = {"app": "morvane-quillet", "api": 1, "version": "1.1.4",
         "os": EXPECTED_OS, "arch": EXPECTED_ARCH}
MAX_LINE = 2_804_396


def stdio(helper, data, **kwargs):
    return helper.run(["--stdio"], input=data, **kwargs)


def replies(result):
    lines = result.stdout.split(b"\n")
    assert lines[-1] == b"", "every reply ends with a line feed"
    return [json.loads(line) for line in lines[:-1]]


def test_hello_bytes(helper):
    result = stdio(helper, b'{"id":"1","op":"hello"}\n')
    assert result.returncode == 0
    expected = ('{"id":"1","ok":true,"result":{"app":"morvane-quillet","api":1,'
                f'"version":"1.1.4","os":"{EXPECTED_OS}","arch":"{EXPECTED_ARCH}"}}}}\n')
    assert result.stdout.decode() == expected


def test_refusals_echo_ids_and_codes(helper):
    lines = [
        b'{"ID":"7","OP":"hello"}',
        b'{"id":"3","op":"hello","printer":"x"}',
        b'{"id":"4","op":"hello","extra":1}',
        b'{"op":"hello"}',
        b'',
        b'\xff\xfe garbage \x00',
        b'{"id":"\xff","op":"hello"}',
        b'{"id":"' + b"i" * 129 + b'","op":"hello"}',
        b'{"id":"5","op":"status"}',
        b'{"id":"6"}',
        b'{"id":"8","op":"print","printer":"P","data":"QR=="}',
        b'{"id":"9","op":"print","printer":"P","data":"QQ"}',
        b'{"id":"10","op":"print","printer":"tcp://192.168.1.50:9100","data":"QQ=="}',
        b'{"id":"11","op":"hello"} {"id":"12"}',
        b'[' * 5000 + b']' * 5000,
        b'{"id":"13","op":"hello"}\r',
    ]
    result = stdio(helper, b"\n".join(lines) + b"\n")
    assert result.returncode == 0
    got = [(r["id"], r["ok"], r.get("error", {}).get("code")) for r in replies(result)]
    assert got == [
        ("7", True, None),
        ("3", False, "BAD_REQUEST"),
        ("4", False, "BAD_REQUEST"),
        ("", False, "BAD_REQUEST"),
        ("", False, "BAD_REQUEST"),
        ("", False, "BAD_REQUEST"),
        ("", False, "BAD_REQUEST"),
        ("i" * 129, False, "BAD_REQUEST"),
        ("5", False, "UNSUPPORTED"),
        ("6", False, "UNSUPPORTED"),
        ("8", False, "BAD_REQUEST"),
        ("9", False, "BAD_REQUEST"),
        ("10", False, "PRINTER_NOT_FOUND"),
        ("11", False, "BAD_REQUEST"),
        ("", False, "BAD_REQUEST"),
        ("13", True, None),
    ]


def test_order_over_many_lines(helper):
    count = 2000
    data = b"".join(b'{"id":"%d","op":"%s"}\n' % (i, b"hello" if i % 3 else b"nope")
                    for i in range(count))
    result = stdio(helper, data)
    assert result.returncode == 0
    got = replies(result)
    assert [r["id"] for r in got] == [str(i) for i in range(count)]
    assert all(r["ok"] == bool(i % 3) for i, r in enumerate(got))


def test_last_line_without_line_feed_is_answered(helper):
    result = stdio(helper, b'{"id":"1","op":"hello"}\n{"id":"2","op":"hello"}')
    assert result.returncode == 0
    assert [r["id"] for r in replies(result)] == ["1", "2"]


def test_empty_input_ends_with_zero(helper):
    result = stdio(helper, b"")
    assert result.returncode == 0
    assert result.stdout == b""


def test_line_at_the_limit_is_answered(helper):
    line = b" " * MAX_LINE
    result = stdio(helper, line + b"\n" + b'{"id":"2","op":"hello"}\n')
    assert result.returncode == 0
    assert [(r["id"], r["ok"]) for r in replies(result)] == [("", False), ("2", True)]


def test_over_long_line_ends_with_status_1(helper):
    line = b" " * (MAX_LINE + 1)
    result = stdio(helper, b'{"id":"1","op":"hello"}\n' + line + b"\n" +
                   b'{"id":"3","op":"hello"}\n')
    assert result.returncode == 1
    assert [r["id"] for r in replies(result)] == ["1"]


def test_maximum_print_line_is_decoded(helper):
    data = base64.b64encode(bytes(range(256)) * (2_097_152 // 256)).decode()
    assert len(data) == 2_796_204
    line = ('{"id":"big","op":"print","printer":"no such printer","data":"%s"}\n' % data)
    result = stdio(helper, line.encode())
    assert result.returncode == 0
    assert replies(result) == [{"id": "big", "ok": False,
                                "error": {"code": "PRINTER_NOT_FOUND"}}]


def test_too_large_decoded_data(helper):
    data = "A" * 2_796_204  # decodes to 2,097,153 bytes
    line = '{"id":"t","op":"print","printer":"P","data":"%s"}\n' % data
    result = stdio(helper, line.encode())
    assert replies(result) == [{"id": "t", "ok": False, "error": {"code": "TOO_LARGE"}}]


def test_closed_output_ends_with_status_1(helper):
    # Nobody reads the replies: the first write fails.
    process = helper.start(["--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    process.stdout.close()
    try:
        process.stdin.write(b'{"id":"1","op":"hello"}\n' * 1000)
        process.stdin.close()
    except BrokenPipeError:
        pass
    assert process.wait(timeout=120) == 1
