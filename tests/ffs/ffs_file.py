"""Reads FFS files as the PI firmware-file layout has them: the file header,
the leaf sections, GUIDs as text; and one FFS file as the packager writes it.
Shared by the ffs and release checks. Standard library only."""

import collections
import struct

FILE_TYPES = {0x06: "PEIM", 0x07: "DRIVER"}
SECTION_NAMES = {0x10: "PE32", 0x12: "TE", 0x13: "DXE_DEPEX", 0x14: "VERSION", 0x15: "UI", 0x1B: "PEI_DEPEX"}
DEPEX_OPCODES = {0x02: "PUSH", 0x03: "AND", 0x06: "TRUE", 0x08: "END"}
SECTIONLESS_FILE_TYPES = (0x01, 0xF0)  # RAW and FFS_PAD: their bodies are no sections
FILE_HEADER_SIZE = 24
LARGE_FILE = 0x01  # attribute: a 64-bit size follows the header

FileHeader = collections.namedtuple("FileHeader", "guid type attributes size header_size")


def u24(data, offset):
    return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16


def align(value, to):
    return (value + to - 1) // to * to


def guid_text(raw):
    """An EFI_GUID's 16 bytes as registry text, upper case."""
    if len(raw) != 16:
        raise ValueError("a GUID of %d bytes" % len(raw))
    a, b, c = struct.unpack_from("<IHH", raw)
    return "%08X-%04X-%04X-%s-%s" % (a, b, c, raw[8:10].hex().upper(), raw[10:16].hex().upper())


def file_header(data, offset):
    """The FFS file header at offset, a large file's 64-bit size read."""
    attributes = data[offset + 19]
    size, header_size = u24(data, offset + 20), FILE_HEADER_SIZE
    if attributes & LARGE_FILE:
        size, = struct.unpack_from("<Q", data, offset + FILE_HEADER_SIZE)
        header_size += 8
    return FileHeader(guid_text(data[offset:offset + 16]), data[offset + 18], attributes, size, header_size)


def sections(data, start, end):
    """(offset, type, size) of each section from start to end, 4-byte aligned
    from start; a section whose size is below its header or runs past end is
    an error."""
    offset = start
    while offset + 4 <= end:
        size = u24(data, offset)
        if size < 4 or offset + size > end:
            raise ValueError("section at 0x%X has size %d" % (offset, size))
        yield offset, data[offset + 3], size
        offset = start + align(offset + size - start, 4)


class FfsFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if len(data) < FILE_HEADER_SIZE:
            raise ValueError("%s: %d bytes, shorter than an FFS header" % (path, len(data)))
        header = file_header(data, 0)
        self.guid, self.type = header.guid, header.type
        if header.size != len(data):
            raise ValueError("%s: header says %d bytes, the file has %d" % (path, header.size, len(data)))
        try:
            self.sections = [(kind, data[offset + 4:offset + size])  # (type, body)
                             for offset, kind, size in sections(data, header.header_size, header.size)]
        except ValueError as error:
            raise ValueError("%s: %s" % (path, error)) from None

    def section(self, name):
        found = [body for kind, body in self.sections if SECTION_NAMES.get(kind) == name]
        if len(found) != 1:
            raise ValueError("expected one %s section, found %d" % (name, len(found)))
        return found[0]

    def depex(self):
        """The depex section's body, and its terms as the packager was given
        them: ["TRUE"] or the GUIDs pushed, in order."""
        kind = "PEI_DEPEX" if FILE_TYPES.get(self.type) == "PEIM" else "DXE_DEPEX"
        return self.section(kind), decode_depex(self.section(kind))

    def version(self):
        body = self.section("VERSION")
        return int.from_bytes(body[0:2], "little"), ucs2(body[2:])

    def ui(self):
        return ucs2(self.section("UI"))


def ucs2(body):
    if len(body) < 2 or body[-2:] != b"\0\0":
        raise ValueError("string section without its terminating NUL")
    return body[:-2].decode("utf-16-le")


def decode_depex(body):
    terms, offset = [], 0
    while offset < len(body):
        opcode = DEPEX_OPCODES.get(body[offset])
        if opcode == "PUSH":
            terms.append(guid_text(body[offset + 1:offset + 17]))
            offset += 17
            continue
        if opcode == "TRUE":
            terms.append("TRUE")
        elif opcode == "END":
            if offset != len(body) - 1:
                raise ValueError("depex: bytes after END")
            return terms
        elif opcode != "AND":
            raise ValueError("depex: opcode 0x%02X is not one the packager writes" % body[offset])
        offset += 1
    raise ValueError("depex: no END")
