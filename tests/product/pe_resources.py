"""Reads a PE executable (32- or 64-bit): the header fields that govern its
address space and stacks, the resource tree, and the VERSIONINFO resource
with its fixed part and its strings."""
import struct

RT_VERSION = 16
RT_MANIFEST = 24
RESOURCE_TABLE = 2  # index of the resource table among the data directories


class PeFile:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, self.time_stamp, optional_size, self.characteristics = \
            struct.unpack_from("<2xHI8xHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.image_size = struct.unpack_from("<I", data, optional + 56)[0]
        # The stack of the first thread, and of every thread created without
        # a size of its own: reserved address space and first commitment.
        self.stack_reserve, self.stack_commit = struct.unpack_from(
            {0x10B: "<II", 0x20B: "<QQ"}[magic], data, optional + 72)
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        self.resource_rva, self.resource_size = struct.unpack_from(
            "<II", data, directories + 8 * RESOURCE_TABLE)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from(
                "<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("RVA %#x is in no section" % rva)

    def resources(self):
        """{(type, name, language): bytes} for every resource with numeric ids."""
        if self.resource_rva == 0:
            return {}
        base = self.offset(self.resource_rva)
        found = {}

        def walk(directory, path):
            names, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(names + ids):
                name, target = struct.unpack_from(
                    "<II", self.data, base + directory + 16 + 8 * i)
                key = path + (name,)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(rva)
                    found[key] = self.data[start:start + size]

        walk(0, ())
        return found

    def resource(self, kind, name):
        """The data of the resource of that type and name, in any language."""
        for (found_kind, found_name, _), data in self.resources().items():
            if (found_kind, found_name) == (kind, name):
                return data
        raise KeyError("no resource %d/%d" % (kind, name))


def _align(offset):
    return (offset + 3) & ~3


def _version_node(data, start):
    """One node of a VERSIONINFO tree: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, start)
    end = start + length
    key_end = start + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[start + 6:key_end].decode("utf-16-le")
    value_start = _align(key_end + 2)
    if kind == 1:  # text, counted in UTF-16 units with its terminating zero
        value = data[value_start:value_start + 2 * value_length].decode(
            "utf-16-le").rstrip("\0")
        value_end = value_start + 2 * value_length
    else:
        value = data[value_start:value_start + value_length]
        value_end = value_start + value_length
    children = []
    child = _align(value_end)
    while child < end:
        node = _version_node(data, child)
        children.append(node)
        child = _align(node[3])
    return key, value, children, end


def version_info(data):
    """(file version, product version, {string name: text}) of a VERSIONINFO."""
    key, fixed, children, _ = _version_node(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError("not a version resource: %r" % key)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from(
        "<6I", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("bad fixed file info signature %#x" % signature)

    def numbers(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries, _ in tables:
                for name, text, _, _ in entries:
                    strings[name] = text
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings
