"""The command line: every form, its standard-error text and exit code."""
import pytest

PROGRAM = "morvane-quillet"
ONLY_ONE = "use only one of --background, --foreground, --uninstall, --version, --stdio"

ARGUMENT_ERRORS = [
    (["--version", "--stdio"], ONLY_ONE),
    (["--background", "--foreground"], ONLY_ONE),
    (["--background", "extra"], 'unexpected argument "extra"'),
    (["extra", "--background"], 'unexpected argument "extra"'),
    (["--", "--stdio"], 'unexpected argument "--stdio"'),
    (["-h"], "flag: help requested"),
    (["--help"], "flag: help requested"),
    (["--stdio=maybe"], 'invalid boolean value "maybe" for -stdio: parse error'),
    (["--nope"], "flag provided but not defined: -nope"),
    (["---stdio"], "bad flag syntax: ---stdio"),
    (["--stdio", "x\ty"], 'unexpected argument "x\\ty"'),
    (["--stdio", "Añadir"], 'unexpected argument "Añadir"'),
]


@pytest.mark.parametrize("args,message", ARGUMENT_ERRORS, ids=lambda v: repr(v))
def test_argument_errors(helper, args, message):
    result = helper.run(args)
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.decode() == f"{PROGRAM}: {message}\n"


@pytest.mark.parametrize("args", [["--version"], ["-version"], ["--version=true"],
                                  ["--stdio=false", "--version"]])
def test_version(helper, args):
    result = helper.run(args)
    assert result.returncode == 0
    assert result.stdout == b"1.1.4\n"
    assert result.stderr == b""


@pytest.mark.parametrize("args", [["--stdio"], ["-stdio"], ["--stdio=1"],
                                  ["--version=false", "--stdio", "--"]])
def test_stdio_forms(helper, args):
    result = helper.run(args, input=b'{"id":"1","op":"hello"}\n')
    assert result.returncode == 0
    assert result.stdout.startswith(b'{"id":"1","ok":true,')
