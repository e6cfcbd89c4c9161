"""A winspool.drv placed beside the Windows build is never loaded: the
spooler library comes from the system directory only. Runs under Wine."""
import base64
import json
import os
import shutil
import subprocess

import pytest

from conftest import IS_WINDOWS_BUILD, WINE, Helper
from cups_fixture import DEFAULT_QUEUE

pytestmark = pytest.mark.skipif(not IS_WINDOWS_BUILD, reason="Windows build under Wine only")

CC = shutil.which("x86_64-w64-mingw32-gcc")
MARKER = "planted-winspool-loaded"

# A winspool.drv that would be noticed: loading it leaves a marker file
# beside it, and its EnumPrintersW fails, so a listing through it fails.
PLANTED_DLL = r"""
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 32];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\') --n;
    lstrcpyW(path + n, L"planted-winspool-loaded");
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return TRUE;
}
__declspec(dllexport) BOOL WINAPI EnumPrintersW(DWORD flags, LPWSTR name, DWORD level,
    LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  (void)flags; (void)name; (void)level; (void)buffer; (void)size;
  *needed = 0; *returned = 0;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
"""

# The control: a program that loads winspool.drv by its bare name.
LOAD_BY_NAME = r"""
#include <windows.h>
#include <stdio.h>
int main(void) {
  HMODULE module = LoadLibraryW(L"winspool.drv");
  wchar_t path[MAX_PATH] = L"";
  if (module) GetModuleFileNameW(module, path, MAX_PATH);
  printf("%ls\n", path);
  return module ? 0 : 1;
}
"""


def compile_c(source, output, *flags):
    src = output + ".c"
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([CC, "-O1", "-o", output, src, *flags], check=True,
                   capture_output=True, timeout=120)


@pytest.fixture
def folder(tmp_path, helper):
    """A copy of the executable in a folder of its own."""
    shutil.copy(helper.exe, tmp_path / "morvane-quillet.exe")
    return tmp_path


def stdio(helper, folder, requests, env):
    copy = Helper(str(folder / "morvane-quillet.exe"), WINE, helper.env)
    lines = b"".join(json.dumps(r).encode() + b"\n" for r in requests)
    result = copy.run(["--stdio"], input=lines, env=env, cwd=str(folder))
    assert result.returncode == 0, result.stderr
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


def check_printers_work(helper, folder, cups, env):
    data = bytes(range(256))
    listing, printed = stdio(helper, folder, [
        {"id": "l", "op": "printers"},
        {"id": "p", "op": "print", "printer": DEFAULT_QUEUE,
         "data": base64.b64encode(data).decode()},
    ], env)
    assert listing["ok"], listing
    assert {"name": DEFAULT_QUEUE, "default": True} in listing["result"]["printers"]
    assert printed == {"id": "p", "ok": True, "result": {"ok": True}}
    assert cups.captures[DEFAULT_QUEUE].take() == [data]


@pytest.mark.skipif(CC is None, reason="needs x86_64-w64-mingw32-gcc")
def test_planted_dll_beside_the_program_is_not_loaded(helper, cups, folder):
    compile_c(PLANTED_DLL, str(folder / "winspool.drv"), "-shared")
    compile_c(LOAD_BY_NAME, str(folder / "load-by-name.exe"))
    # Windows' own order: a DLL in the program's folder before the system's.
    env = {"WINEDLLOVERRIDES": helper.env.get("WINEDLLOVERRIDES", "") + ";winspool.drv=n,b"}

    control = subprocess.run([WINE, str(folder / "load-by-name.exe")], cwd=str(folder),
                             env=dict(helper.env, **env), capture_output=True, timeout=120)
    assert control.returncode == 0, control.stderr
    assert control.stdout.decode().strip().lower().endswith(
        str(folder / "winspool.drv").lower().replace("/", "\\"))
    assert (folder / MARKER).exists(), "the control loads the planted library"
    (folder / MARKER).unlink()

    check_printers_work(helper, folder, cups, env)
    assert not (folder / MARKER).exists()


def test_file_that_is_no_dll_beside_the_program_changes_nothing(helper, cups, folder):
    (folder / "winspool.drv").write_bytes(b"MZ this is not a library\x00" * 8)
    check_printers_work(helper, folder, cups, {})
