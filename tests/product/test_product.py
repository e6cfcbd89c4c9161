"""Checks of the shipped executable: the 32-bit build, which cannot run here."""
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PRODUCT = os.path.join(ROOT, "build", "win32", "morvane-quillet.exe")

# DLLs that every Windows installation has in its system directory.
WINDOWS_DLLS = {
    "kernel32.dll", "msvcrt.dll", "ws2_32.dll", "mswsock.dll", "advapi32.dll",
    "user32.dll", "bcrypt.dll", "shell32.dll", "ntdll.dll", "userenv.dll",
    "iphlpapi.dll", "crypt32.dll", "ole32.dll",
}


def test_product_is_a_32_bit_gui_executable():
    described = subprocess.run(["file", PRODUCT], capture_output=True, text=True,
                               check=True).stdout
    assert "PE32 executable (GUI) Intel 80386" in described, described


def test_product_imports_only_windows_dlls():
    headers = subprocess.run(["i686-w64-mingw32-objdump", "-p", PRODUCT],
                             capture_output=True, text=True, check=True).stdout
    imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
    assert imported, "no imports found"
    assert imported <= WINDOWS_DLLS, sorted(imported - WINDOWS_DLLS)


def test_product_is_stripped():
    symbols = subprocess.run(["i686-w64-mingw32-objdump", "-t", PRODUCT],
                             capture_output=True, text=True).stdout
    assert "main" not in symbols.split("SYMBOL TABLE:")[-1]
