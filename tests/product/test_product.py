"""Checks of the shipped executable: the 32-bit build, which cannot run here."""
import os
import re
import subprocess
from xml.etree import ElementTree

import pe_resources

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


# KERNEL32 functions that Windows 7 SP1 has without later updates, among
# those this program imports (one name a line). Windows resolves every
# static import at start: one function missing there and the program does
# not start at all on a system its manifest names.
WINDOWS7_KERNEL32 = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                 "kernel32_windows7_sp1.txt")


def imports_of(dll):
    """The names the product imports from dll, as objdump lists them."""
    headers = subprocess.run(["i686-w64-mingw32-objdump", "-p", PRODUCT],
                             capture_output=True, text=True, check=True).stdout
    names = set()
    current = None
    for line in headers.splitlines():
        found = re.match(r"\s*DLL Name: (\S+)", line)
        if found:
            current = found.group(1).lower()
            continue
        entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if current == dll and entry:
            names.add(entry.group(1))
    return names


def test_product_starts_on_windows7_without_loader_update():
    with open(WINDOWS7_KERNEL32) as f:
        known = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    imported = imports_of("kernel32.dll")
    assert len(imported) > 20, sorted(imported)
    # Only on Windows 7 with its 2011 loader update: looked up at run time.
    assert "SetDefaultDllDirectories" not in imported
    assert "SetDefaultDllDirectories" not in known
    assert imported <= known, sorted(imported - known)


def test_product_is_stripped():
    symbols = subprocess.run(["i686-w64-mingw32-objdump", "-t", PRODUCT],
                             capture_output=True, text=True).stdout
    assert "main" not in symbols.split("SYMBOL TABLE:")[-1]


def test_product_names_no_build_folder_and_no_link_time():
    # What makes two builds of one commit differ: the folders they ran in
    # and the time of linking.
    with open(PRODUCT, "rb") as product:
        data = product.read()
    assert pe_resources.PeFile(data).time_stamp == 0
    assert ROOT.encode() not in data, f"{ROOT} is in the product"


def configured_version():
    """The QUILLET_VERSION that the 32-bit build was configured with."""
    cache = os.path.join(os.path.dirname(PRODUCT), "CMakeCache.txt")
    with open(cache, encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("QUILLET_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("QUILLET_VERSION is not in " + cache)


def product_resources():
    with open(PRODUCT, "rb") as product:
        return pe_resources.PeFile(product.read())


MANIFEST = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}


def test_product_manifest_never_asks_for_elevation():
    manifest = product_resources().resource(pe_resources.RT_MANIFEST, 1)
    root = ElementTree.fromstring(manifest)
    assert root.tag == "{%s}assembly" % MANIFEST
    levels = root.findall(".//{%s}requestedExecutionLevel" % ASM_V3)
    assert [level.get("level") for level in levels] == ["asInvoker"]
    assert levels[0].get("uiAccess") == "false"

    supported = {os_id.get("Id") for os_id in
                 root.findall(".//{%s}supportedOS" % COMPATIBILITY)}
    assert supported == SUPPORTED_OS

    settings = {element.tag.split("}")[1]: element.text for element in
                root.find("{%s}application/{%s}windowsSettings" % (ASM_V3, ASM_V3))}
    assert settings["dpiAware"] == "true/pm"
    assert settings["dpiAwareness"].split(",")[0] == "permonitorv2"


def test_product_version_information():
    version = configured_version()
    numbers = tuple(int(part) for part in version.split("-")[0].split(".")) + (0,)
    data = product_resources().resource(pe_resources.RT_VERSION, 1)
    file_version, product_version, strings = pe_resources.version_info(data)
    assert file_version == numbers
    assert product_version == numbers
    assert strings["CompanyName"] == "MORVANE"
    assert strings["ProductName"] == "MORVANE Quillet"
    assert strings["FileDescription"]
    assert strings["OriginalFilename"] == "morvane-quillet.exe"
    assert strings["FileVersion"] == version
    assert strings["ProductVersion"] == version


IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
KIB = 1 << 10
MIB = 1 << 20
# Windows reserves address space in blocks of this size.
ALLOCATION_GRANULARITY = 64 * KIB
# The address space of a 32-bit process without the large-address flag.
# The budget below must fit even there; with the flag 64-bit Windows gives
# the process 4 GiB.
SMALL_ADDRESS_SPACE = 2 << 30
CONNECTIONS = 1000
# Threads that take the header's stack reserve because they are created
# without a size: the main thread, the serving thread, the shared timer
# thread, and those Windows starts in the process (console control, thread
# pools), counted generously.
DEFAULT_STACK_THREADS = 16
# Per thread besides its stack, counted as if all of it lay in the 32-bit
# address space: its environment blocks, and the 64-bit stack that 64-bit
# Windows keeps for every thread of a 32-bit process.
THREAD_OVERHEAD = ALLOCATION_GRANULARITY + 256 * KIB
# The heap: a few prints of the largest size (a 16 MiB body and the 12 MiB it
# decodes to) at once, and the buffers of every connection.
HEAP_ALLOWANCE = 512 * MIB


def source_constant(path, pattern):
    """The byte count that a `size_t{A} << B` or `A << B` of a source file
    gives, found by a pattern with the two numbers as its groups."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as source:
        found = re.search(pattern, source.read())
    assert found, f"{pattern} is not in {path}"
    return int(found.group(1)) << int(found.group(2))


def reserved(size):
    return -(-size // ALLOCATION_GRANULARITY) * ALLOCATION_GRANULARITY


def test_product_has_room_for_a_thousand_connections():
    header = product_resources()
    assert header.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, \
        "the product is not large address aware"
    # Connection threads are started with these reservations (the flag that
    # makes the size a reservation is checked by the Windows unit tests);
    # they commit the header's first commitment each.
    connection = source_constant(
        "src/platform/thread_start_windows.cpp",
        r"connectionStackSize\(\)\s*\{\s*return size_t\{(\d+)\} << (\d+);")
    watch = source_constant("src/http/http_connection.cpp",
                            r"kWatchStackSize = (\d+) << (\d+);")
    assert header.stack_commit <= ALLOCATION_GRANULARITY
    assert header.stack_reserve <= 8 * MIB

    per_connection = (reserved(connection) + reserved(watch)
                      + 2 * THREAD_OVERHEAD)
    rest = (DEFAULT_STACK_THREADS * (reserved(header.stack_reserve) + THREAD_OVERHEAD)
            + reserved(header.image_size) + HEAP_ALLOWANCE)
    needed = CONNECTIONS * per_connection + rest
    assert needed <= SMALL_ADDRESS_SPACE, \
        f"{CONNECTIONS} connections need {needed / MIB:.0f} MiB of address space"
