"""The install and uninstall modes as a user meets them: started without a
mode flag the program copies itself to the install path, writes the
autostart value, starts the copy in the background and waits for it; it
upgrades an older running helper, leaves a current or newer one alone and
reports a foreign program on the port. --uninstall stops the helper and
removes the autostart value, leaving the files.

The older and newer helpers are this program built as 1.1.3 and 1.2.0
(QUILLET_EXE_OLD and QUILLET_EXE_NEW)."""
import os
import shutil
import subprocess
import tempfile
import time

import pytest

from conftest import IS_WINDOWS_BUILD, WINE
from serving import (ServingHelper, answers_hello, data_dir, hello, port_open,
                     port_turn, request, wait_until)
from test_instance import ForeignProgram, build_of

OLD_EXE = os.environ.get("QUILLET_EXE_OLD", "")
NEW_EXE = os.environ.get("QUILLET_EXE_NEW", "")
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
VALUE_NAME = "MORVANE Quillet"
# Parts of the message texts, which the Linux stand-in of the message box
# writes to standard error.
INSTALLED = "MORVANE 打印助手已安装"
ALREADY_RUNNING = "MORVANE 打印助手已经在运行。"
PORT_CONFLICT = "端口 17680 被其他程序占用"
UNINSTALLED = "MORVANE 打印助手已移除"


def local_app_data(env):
    if IS_WINDOWS_BUILD:
        user = os.environ.get("USER") or "root"
        return os.path.join(env["WINEPREFIX"], "drive_c", "users", user,
                            "AppData", "Local")
    return os.path.join(env["HOME"], "AppData", "Local")


def install_path(env):
    return os.path.join(local_app_data(env), "Programs", "MORVANE",
                        "morvane-quillet.exe")


def windows_install_path():
    user = os.environ.get("USER") or "root"
    return (f"C:\\users\\{user}\\AppData\\Local\\Programs\\MORVANE\\"
            "morvane-quillet.exe")


def run_value(env):
    """The autostart value, or None when there is none."""
    if IS_WINDOWS_BUILD:
        result = subprocess.run([WINE, "reg", "query", RUN_KEY, "/v", VALUE_NAME],
                                env=env, capture_output=True, timeout=120)
        if result.returncode != 0:
            return None
        for line in result.stdout.decode(errors="replace").splitlines():
            parts = line.strip().split(None, 3)
            if len(parts) == 4 and " ".join(parts[:2]) == VALUE_NAME:
                return parts[3]
        return None
    path = os.path.join(env["HOME"], ".morvane-quillet-run-key")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        for line in f:
            kind, name, data = line.split()
            if bytes.fromhex(name).decode().lower() == VALUE_NAME.lower():
                return bytes.fromhex(data).decode("utf-16-le").rstrip("\0")
    return None


def remove_run_value(env):
    if IS_WINDOWS_BUILD:
        subprocess.run([WINE, "reg", "delete", RUN_KEY, "/v", VALUE_NAME, "/f"],
                       env=env, capture_output=True, timeout=120)
    else:
        path = os.path.join(env["HOME"], ".morvane-quillet-run-key")
        if os.path.exists(path):
            os.unlink(path)


def expected_command(env):
    path = windows_install_path() if IS_WINDOWS_BUILD else install_path(env)
    return f'"{path}" --background'


def log_text(env):
    try:
        with open(os.path.join(data_dir(env), "helper.log"), "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


class Run:
    """One run of the installer: exit code, its standard error and the log
    lines it added."""

    def __init__(self, helper, args=(), exe=None):
        before = len(log_text(helper.env))
        command = list(helper.command(args))
        if exe:
            command[-1 - len(args)] = exe
        # A started helper keeps the installer's standard error under Wine:
        # a file, never a pipe.
        with tempfile.TemporaryFile() as err:
            self.code = subprocess.run(command, env=helper.env,
                                       stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err,
                                       timeout=180).returncode
            err.seek(0)
            self.stderr = err.read().decode(errors="replace")
        self.log = log_text(helper.env)[before:]

    def lines(self):
        # "<time stamp> <message>"
        return [line.split(" ", 1)[1] for line in self.log.splitlines()
                if " " in line]

    def flow_lines(self):
        """The lines of the flow itself: a helper that the flow stops or
        starts writes to the same log meanwhile."""
        return [line for line in self.lines()
                if line.startswith(("install", "uninstall"))]

    def start_line(self):
        return next(line for line in self.lines() if line.startswith("start "))

    def shows(self, text):
        if not IS_WINDOWS_BUILD:
            assert text in self.stderr, self.stderr


def stop_background_helper(env):
    """Asks whatever helper serves the port to quit, with the token in the
    data folder, and waits for the port to be free."""
    if answers_hello():
        try:
            with open(os.path.join(data_dir(env), "control.token")) as f:
                token = f.read().strip()
            request("POST", "/v1/control/quit", {"X-Morvane-Control": token},
                    b"", timeout=90)
        except OSError:
            pass
    assert wait_until(lambda: not port_open(), timeout=30), "the port stayed open"


@pytest.fixture
def installer(helper, cups):
    """The port to this test; a clean install folder and Run key before and
    after it; every helper it started stopped."""
    started = []

    def clean():
        stop_background_helper(helper.env)
        shutil.rmtree(os.path.dirname(install_path(helper.env)),
                      ignore_errors=True)
        remove_run_value(helper.env)

    def serve(exe=None):
        server = ServingHelper(helper, exe=exe)
        started.append(server)
        return server.wait_serving()

    with port_turn():
        clean()
        try:
            yield serve
        finally:
            for server in started:
                server.cleanup()
            clean()


def assert_installed(helper, version="1.1.4"):
    assert os.path.isfile(install_path(helper.env))
    assert run_value(helper.env) == expected_command(helper.env)
    assert wait_until(answers_hello, timeout=30)
    assert hello()[2]["version"] == version


def test_fresh_install(helper, installer):
    run = Run(helper)
    assert run.code == 0, run.log + run.stderr
    assert run.start_line().startswith("start version=1.1.4 ")
    assert run.start_line().endswith(" mode=default")
    lines = run.flow_lines()
    assert "install: copied to " in run.log
    assert lines[-1] == "install: helper 1.1.4 answers", run.log
    run.shows(INSTALLED)
    assert_installed(helper)
    with open(install_path(helper.env), "rb") as copy, open(helper.exe, "rb") as own:
        assert copy.read() == own.read()


def test_running_the_installer_again(helper, installer):
    assert Run(helper).code == 0
    remove_run_value(helper.env)
    run = Run(helper)
    assert run.code == 0, run.log
    assert run.flow_lines()[-1] == "install: helper 1.1.4 is already running"
    run.shows(ALREADY_RUNNING)
    # Nothing else is done: the removed value stays removed.
    assert run_value(helper.env) is None


def test_upgrade_over_an_older_running_helper(helper, installer):
    old = installer(build_of(OLD_EXE))
    assert hello()[2]["version"] == "1.1.3"
    run = Run(helper)
    assert run.code == 0, run.log
    assert "install: stopped helper 1.1.3" in run.flow_lines()
    assert run.flow_lines()[-1] == "install: helper 1.1.4 answers"
    assert old.wait() == 0
    assert_installed(helper)


def test_newer_running_helper_is_kept(helper, installer):
    installer(build_of(NEW_EXE))
    run = Run(helper)
    assert run.code == 0
    assert run.flow_lines()[-1] == "install: helper 1.2.0 is already running"
    assert not os.path.exists(install_path(helper.env))
    assert run_value(helper.env) is None
    assert hello()[2]["version"] == "1.2.0"


def test_newer_installed_copy_is_kept(helper, installer):
    target = install_path(helper.env)
    os.makedirs(os.path.dirname(target))
    shutil.copyfile(build_of(NEW_EXE), target)
    os.chmod(target, 0o755)
    run = Run(helper)
    assert run.code == 0, run.log
    assert "install: keeping the newer installed copy 1.2.0" in run.flow_lines()
    assert run.flow_lines()[-1] == "install: helper 1.2.0 answers"
    assert_installed(helper, "1.2.0")


def test_foreign_program_on_the_port(helper, installer):
    foreign = ForeignProgram()
    try:
        run = Run(helper)
    finally:
        foreign.close()
    assert run.code == 2
    assert run.flow_lines()[-1].startswith(
        "install: port 127.0.0.1:17680 is held by another program (")
    run.shows(PORT_CONFLICT)
    assert not os.path.exists(install_path(helper.env))
    assert run_value(helper.env) is None


def test_uninstall_twice(helper, installer):
    assert Run(helper).code == 0
    assert_installed(helper)
    run = Run(helper, ("--uninstall",))
    assert run.code == 0, run.log
    assert run.start_line().endswith(" mode=uninstall")
    assert run.flow_lines()[-2:] == ["uninstall: stopped helper 1.1.4", "uninstall: done"]
    run.shows(UNINSTALLED)
    if not IS_WINDOWS_BUILD:
        assert os.path.dirname(install_path(helper.env)) in run.stderr
    assert not port_open()
    assert run_value(helper.env) is None
    assert os.path.isfile(install_path(helper.env))
    assert os.path.isfile(os.path.join(data_dir(helper.env), "helper.log"))

    again = Run(helper, ("--uninstall",))
    assert again.code == 0, again.log
    assert again.flow_lines()[-1] == "uninstall: done"
    assert "stopped helper" not in again.log


RACE_ROUNDS = 2 if IS_WINDOWS_BUILD else 4


def end_background_start(process, env):
    """Waits for a background start to end. On a busy machine it may begin
    serving only after the installer's copy was stopped: whatever serves is
    stopped until the start has ended."""
    deadline = time.monotonic() + 120
    while process.poll() is None and time.monotonic() < deadline:
        stop_background_helper(env)
        try:
            process.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
    assert process.poll() is not None, "the background start did not end"


def test_background_start_during_the_copy_leaves_the_installer_its_file(helper, installer):
    """A background start (the log-on start, say) cleans the install folder
    while an installer is still writing its temporary copy there: the copy
    stays, and the install succeeds every time."""
    folder = os.path.dirname(install_path(helper.env))
    quiet = dict(env=helper.env, stdin=subprocess.DEVNULL,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for round_ in range(RACE_ROUNDS):
        stop_background_helper(helper.env)
        shutil.rmtree(folder, ignore_errors=True)
        before = len(log_text(helper.env))
        installing = subprocess.Popen(helper.command(()), **quiet)
        background = None
        try:
            def copy_appeared():
                try:
                    names = os.listdir(folder)
                except FileNotFoundError:
                    return False
                return any(n.startswith("morvane-quillet.exe.tmp-") for n in names)

            assert wait_until(lambda: copy_appeared() or installing.poll() is not None,
                              timeout=120, pause=0.001)
            assert installing.poll() is None, "the installer ended before the race"
            background = subprocess.Popen(helper.command(("--background",)), **quiet)
            code = installing.wait(timeout=180)
            log = log_text(helper.env)[before:]
            assert code == 0, f"round {round_}:\n{log}"
            assert "install failed" not in log, log
            with open(install_path(helper.env), "rb") as copy, open(helper.exe, "rb") as own:
                assert copy.read() == own.read()
            assert wait_until(answers_hello, timeout=30)
            assert hello()[2]["version"] == "1.1.4"
        finally:
            if installing.poll() is None:
                installing.kill()
                installing.wait(timeout=30)
            stop_background_helper(helper.env)
            if background is not None:
                end_background_start(background, helper.env)
