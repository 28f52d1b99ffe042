#!/usr/bin/python3
"""Checks "FfsPackage insert" on Debian's OVMF images with readers of its own
and with UEFITool's UEFIExtract. Standard library only.

  fixtures --code OVMF_CODE_4M.fd --volume Modules.fv --out DIR
      damaged copies of the image for the refusal tests:
        unknown-compression.fd  the LZMA section relabelled as Tiano-compressed
        damaged-header.fd       one attribute bit of the outer volume flipped
        damaged-fs-guid.fd      one bit of the outer volume's file-system GUID
                                flipped
        damaged-signature.fd    one bit of the outer volume's "_FVH" flipped
        truncated.fd            the image cut inside its first volume
        cut-at-volume.fd        the image cut at the end of its first volume,
                                without the boot volume that holds the reset
                                vector
        boot-guard.fd           a FIT listing a Key and a Boot Policy Manifest
        unknown-format.fv       Modules.fv with a file system GUID nobody knows
        no-base.fv              Modules.fv with its PEIM relabelled as the PEI
                                core (no image in it has an image base) and
                                one more erased block
  compare --tool FFSPACKAGE --uefiextract EXE --image IN --work DIR FFS...
      inserts the files; the output must read back in UEFIExtract with both
      files and no message the input does not have, and, volume by volume
      after decompression, differ from the input only in the new files (on
      bytes that were free), the files and sections that enclose them and
      the free space behind those
  replaced --tool FFSPACKAGE --image IN --work DIR --replace GUID FFS
      inserts FFS, which is named GUID like a file of the image, with
      --replace GUID: in the output the old file's place holds a pad file of
      its size and erased data, and the one file of that name in its volume
      is the new one (its user-interface name and size)
  same-path --tool FFSPACKAGE --image IN --work DIR FFS...
      output and input the same path: a refusal leaves the image as it was,
      a success replaces it by rename (a hard link to the old file keeps the
      old bytes)
"""
import argparse
import lzma
import os
import re
import shutil
import struct
import subprocess
import sys

from ffs_file import SECTIONLESS_FILE_TYPES, align, file_header, guid_text, sections

FVH = b"_FVH"
FFS2 = bytes.fromhex("78e58c8c3d8a1c4f99358961 85c32dd3".replace(" ", ""))
FFS3 = bytes.fromhex("7ac07354cb3dca4dbd6f1e9689e7349a")
LZMA_GUID = bytes.fromhex("98584eee143959429d6edc7bd79403cf")
TIANO_GUID = bytes.fromhex("ad8012a31e48b64195e8127f4c984779")
SECTION_GUID_DEFINED = 0x02
SECTION_VOLUME_IMAGE = 0x17
SECTION_USER_INTERFACE = 0x15
FIT_POINTER = 0x40  # bytes below the top of a flash image
ERASE_POLARITY = 0x800  # volume attribute: erased bytes read 0xFF
FILE_TYPE_PAD = 0xF0


def fail(message):
    print("FAIL " + message)
    sys.exit(1)


# ------------------------------------------------------------ an own reader

class Volume:
    def __init__(self, data, offset):
        self.data = data
        self.offset = offset
        self.length, = struct.unpack_from("<Q", data, offset + 32)
        header_length, = struct.unpack_from("<H", data, offset + 48)
        ext, = struct.unpack_from("<H", data, offset + 52)
        self.name = "volume at 0x%x" % offset
        start = header_length
        if ext:
            self.name = guid_text(data[offset + ext:offset + ext + 16])
            start = ext + struct.unpack_from("<I", data, offset + ext + 16)[0]
        self.files_start = align(start, 8)
        self.bytes = data[offset:offset + self.length]
        attributes, = struct.unpack_from("<I", data, offset + 44)
        self.erased = b"\xff" if attributes & ERASE_POLARITY else b"\x00"

    def files(self):
        """(offset in the volume, file header) of each file up to the free space."""
        offset = self.files_start
        while offset + 24 <= self.length and self.bytes[offset:offset + 24] != self.erased * 24:
            header = file_header(self.bytes, offset)
            yield offset, header
            offset = align(offset + header.size, 8)

    def empty_pad(self, offset, header):
        return header.type == FILE_TYPE_PAD and self.bytes[offset + 24:offset + header.size] == \
            self.erased * (header.size - 24)

    def free_ranges(self):
        """Where a new file may go: empty pad files and the free space behind the last file."""
        end = self.files_start
        for offset, header in self.files():
            if self.empty_pad(offset, header):
                yield offset, offset + header.size
            end = align(offset + header.size, 8)
        yield end, self.length

    def section_files(self):
        """The files whose bodies are sections."""
        return ((offset, header) for offset, header in self.files() if header.type not in SECTIONLESS_FILE_TYPES)


def lzma_body(data, section, size):
    data_offset, = struct.unpack_from("<H", data, section + 20)
    return lzma.decompress(data[section + data_offset:section + size], format=lzma.FORMAT_ALONE)


def nested(volume, key, found):
    """Every volume by its path of names, LZMA sections decompressed."""
    found[key] = volume
    for offset, header in volume.section_files():
        walk_sections(volume.bytes, offset + header.header_size, offset + header.size, key, found)


def walk_sections(data, start, end, key, found):
    for section, kind, size in sections(data, start, end):
        if kind == SECTION_VOLUME_IMAGE:
            inner = Volume(data, section + 4)
            nested(inner, key + "/" + inner.name, found)
        elif kind == SECTION_GUID_DEFINED and data[section + 4:section + 20] == LZMA_GUID:
            body = lzma_body(data, section, size)
            walk_sections(body, 0, len(body), key + "/lzma", found)


def volumes(image):
    found = {}
    offset = 0
    while offset + 56 <= len(image):
        if image[offset + 40:offset + 44] == FVH and image[offset + 16:offset + 32] in (FFS2, FFS3):
            volume = Volume(image, offset)
            nested(volume, volume.name, found)
            offset += volume.length
        else:
            offset += 8
    return found


def enclosing_ranges(volume):
    """Byte ranges of the files of a volume that hold an LZMA section, each
    with an empty pad file right behind it, which it may grow into."""
    files = list(volume.files())
    for index, (offset, header) in enumerate(files):
        if header.type in SECTIONLESS_FILE_TYPES:
            continue
        for section, kind, _ in sections(volume.bytes, offset + header.header_size, offset + header.size):
            if kind == SECTION_GUID_DEFINED and volume.bytes[section + 4:section + 20] == LZMA_GUID:
                end = offset + header.size
                if index + 1 < len(files) and volume.empty_pad(*files[index + 1]):
                    end = files[index + 1][0] + files[index + 1][1].size
                yield offset, end
                break


def changed_runs(old, new, chunk=4096):
    runs, start = [], None
    for base in range(0, len(old), chunk):
        if old[base:base + chunk] == new[base:base + chunk]:
            if start is not None:
                runs.append((start, base))
                start = None
            continue
        for index in range(base, min(base + chunk, len(old))):
            if old[index] != new[index]:
                if start is None:
                    start = index
            elif start is not None:
                runs.append((start, index))
                start = None
    if start is not None:
        runs.append((start, len(old)))
    return runs


def compare_volumes(before, after, new_guids):
    """Failures: every changed byte must lie in a new file or a new pad file
    placed on bytes that were free (the free space behind the last file, or
    an empty pad file), or in a file enclosing an LZMA section (with the free
    space or the empty pad file behind it, into which it may grow or from
    which it may retreat)."""
    failures, placed = [], []
    if sorted(before) != sorted(after):
        return ["the volumes differ: %s vs %s" % (sorted(before), sorted(after))], placed
    for key in sorted(before):
        old, new = before[key].bytes, after[key].bytes
        if len(old) != len(new):
            failures.append("%s changed length" % key)
            continue
        free = list(before[key].free_ranges())
        allowed = []
        for offset, header in after[key].files():
            new_file = header.guid in new_guids
            new_pad = after[key].empty_pad(offset, header) and old[offset:offset + header.size] != \
                new[offset:offset + header.size]
            if not (new_file or new_pad):
                continue
            allowed.append((offset, offset + header.size))
            if new_file:
                placed.append((key, header.guid))
            # Header construction, header valid and data valid, stored
            # inverted on flash that erases to ones.
            finished = 0xF8 if after[key].erased == b"\xff" else 0x07
            if new[offset + 23] != finished:
                failures.append("%s: the file at 0x%x has the state 0x%02X, not 0x%02X"
                                % (key, offset, new[offset + 23], finished))
            if not any(a <= offset and offset + header.size <= b for a, b in free):
                failures.append("%s: %s at 0x%x was written over bytes that were not free"
                                % (key, header.guid if new_file else "a pad file", offset))
        # A file around an LZMA section, and the free space that its new
        # size takes or leaves.
        enclosing = list(enclosing_ranges(before[key])) + list(enclosing_ranges(after[key]))
        if enclosing:
            last = max(end for _, end in enclosing)
            allowed += [(start, last) for start, _ in enclosing]
        for start, end in changed_runs(old, new):
            if not any(a <= start and end <= b for a, b in allowed):
                failures.append("%s: bytes 0x%x-0x%x changed outside the new files and what encloses them"
                                % (key, start, end))
        changed = sum(e - s for s, e in changed_runs(old, new))
        print("%s: %d bytes changed" % (key, changed))
    return failures, placed


def uefiextract_messages(exe, image, work):
    """UEFIExtract's messages on an image (it exits 0 whatever it finds), the
    image's own name taken out, and its report table."""
    copy = os.path.join(work, os.path.basename(image) + ".view")
    shutil.copyfile(image, copy)
    result = subprocess.run([exe, copy, "report"], capture_output=True, text=True)
    lines = [line.replace(copy, "IMAGE").strip() for line in (result.stdout + result.stderr).splitlines()]
    report = open(copy + ".report.txt", errors="replace").read()
    return set(line for line in lines if line), report


# ------------------------------------------------------------ commands

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def cmd_fixtures(args):
    os.makedirs(args.out, exist_ok=True)
    code = open(args.code, "rb").read()
    outer = Volume(code, 0)
    (file_offset, header), = list(outer.files())[:1]
    section = file_offset + header.header_size
    if code[section + 4:section + 20] != LZMA_GUID:
        fail("the first file of the image does not start with an LZMA section")
    if code[file_offset + 19] & 0x40:
        fail("the compressed file has a data checksum; the relabelled copy would need it redone")
    unknown = bytearray(code)
    unknown[section + 4:section + 20] = TIANO_GUID
    write(os.path.join(args.out, "unknown-compression.fd"), unknown)

    damaged = bytearray(code)
    damaged[44] ^= 0x01  # an attribute bit; the header checksum no longer holds
    write(os.path.join(args.out, "damaged-header.fd"), damaged)

    write(os.path.join(args.out, "truncated.fd"), code[:outer.length - 0x1000])
    # Cut exactly at a volume boundary: the outer volume whole, the boot
    # volume with the reset vector gone.
    write(os.path.join(args.out, "cut-at-volume.fd"), code[:outer.length])

    # One byte of the outer volume's file-system GUID, one of its signature.
    for name, offset in (("damaged-fs-guid.fd", 31), ("damaged-signature.fd", 40)):
        damaged = bytearray(code)
        damaged[offset] ^= 0x01
        write(os.path.join(args.out, name), damaged)

    # Intel FIT BIOS Specification: 16-byte entries, the header first
    # ("_FIT_   ", the entry count, version 1.0, type 0), then the Key
    # Manifest (type 0x0B) and the Boot Policy Manifest (type 0x0C). The
    # table lies in the outer volume's free space, the pointer at 4 GiB - 0x40.
    guarded = bytearray(code)
    base = 0x100000000 - len(code)
    table = outer.length - 0x1000
    manifests = table + 0x100
    entries = struct.pack("<Q3sBHBB", 0x2020205F5449465F, (3).to_bytes(3, "little"), 0, 0x0100, 0x00, 0)
    entries += struct.pack("<Q3sBHBB", base + manifests, (0x40 // 16).to_bytes(3, "little"), 0, 0x0100, 0x0B, 0)
    entries += struct.pack("<Q3sBHBB", base + manifests + 0x40, (0x40 // 16).to_bytes(3, "little"), 0,
                           0x0100, 0x0C, 0)
    guarded[table:table + len(entries)] = entries
    guarded[manifests:manifests + 8] = b"__KEYM__"
    guarded[manifests + 0x40:manifests + 0x48] = b"__ACBP__"
    guarded[len(code) - FIT_POINTER:len(code) - FIT_POINTER + 8] = struct.pack("<Q", base + table)
    write(os.path.join(args.out, "boot-guard.fd"), guarded)

    volume = bytearray(open(args.volume, "rb").read())
    volume[16:32] = bytes.fromhex("0123456789abcdef0123456789abcdef")
    balance_volume_header(volume)
    write(os.path.join(args.out, "unknown-format.fv"), volume)

    volume = bytearray(open(args.volume, "rb").read())
    first = Volume(bytes(volume), 0).files_start
    if volume[first + 18] != 0x06:
        fail("the first file of Modules.fv is not the PEIM")
    volume[first + 18] = 0x04
    header = bytearray(volume[first:first + 24])
    header[16] = header[17] = header[23] = 0
    volume[first + 16] = (-sum(header)) & 0xFF
    write(os.path.join(args.out, "no-base.fv"), with_free_block(volume))
    return 0


def balance_volume_header(volume):
    """Sets the volume header's checksum so that its 16-bit words sum to zero
    again after a change to the header."""
    header_length, = struct.unpack_from("<H", volume, 48)
    volume[50:52] = b"\0\0"
    total = sum(struct.unpack_from("<%dH" % (header_length // 2), volume, 0)) & 0xFFFF
    volume[50:52] = struct.pack("<H", (-total) & 0xFFFF)


def with_free_block(volume):
    """The volume grown by one erased block, so that an insertion into it does
    not depend on how much room the modules happen to leave in Modules.fv."""
    blocks, block_size = struct.unpack_from("<II", volume, 56)
    if struct.unpack_from("<II", volume, 64) != (0, 0):
        fail("Modules.fv has more than one block map entry")
    grown = bytearray(volume) + b"\xff" * block_size
    struct.pack_into("<Q", grown, 32, len(grown))
    struct.pack_into("<I", grown, 56, blocks + 1)
    balance_volume_header(grown)
    return grown


def guid_of(ffs_path):
    return guid_text(open(ffs_path, "rb").read()[:16])


def cmd_compare(args):
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    output = os.path.join(args.work, "out.fd")
    result = subprocess.run([args.tool, "insert", "--image", args.image, "--output", output] + args.ffs,
                            capture_output=True, text=True)
    print(result.stdout + result.stderr)
    if result.returncode != 0:
        fail("FfsPackage insert refused")
    new_guids = set(guid_of(path) for path in args.ffs)
    failures, placed = compare_volumes(volumes(open(args.image, "rb").read()),
                                       volumes(open(output, "rb").read()), new_guids)
    if sorted(guid for _, guid in placed) != sorted(new_guids):
        failures.append("new files found: %s, expected %s" % (placed, sorted(new_guids)))

    before, _ = uefiextract_messages(args.uefiextract, args.image, args.work)
    after, report = uefiextract_messages(args.uefiextract, output, args.work)
    for message in sorted(after - before):
        failures.append("UEFIExtract: " + message)
    for guid in new_guids:
        if not re.search(r"\| -+ %s" % guid, report):
            failures.append("UEFIExtract lists no file %s" % guid)
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("only the new files and what encloses them changed; UEFIExtract reads %s with no new message"
              % ", ".join(sorted(new_guids)))
    return 1 if failures else 0


def live_files(volume, guid):
    return [(offset, header) for offset, header in volume.files() if header.guid == guid]


def ui_name(data, start, end):
    for section, kind, size in sections(data, start, end):
        if kind == SECTION_USER_INTERFACE:
            return data[section + 4:section + size - 2].decode("utf-16-le")
    return None


def cmd_replaced(args):
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    output = os.path.join(args.work, "out.fd")
    result = subprocess.run([args.tool, "insert", "--image", args.image, "--output", output,
                             "--replace", args.replace, args.ffs], capture_output=True, text=True)
    print(result.stdout + result.stderr)
    if result.returncode != 0:
        fail("FfsPackage insert --replace refused")
    new = open(args.ffs, "rb").read()
    new_header = file_header(new, 0)
    new_ui = ui_name(new, new_header.header_size, new_header.size)
    before, after = volumes(open(args.image, "rb").read()), volumes(open(output, "rb").read())
    holders = [key for key, volume in before.items() if live_files(volume, args.replace)]
    if len(holders) != 1 or len(live_files(before[holders[0]], args.replace)) != 1:
        fail("the input image holds %s %d times, not once" % (args.replace, len(holders)))
    key = holders[0]
    (old_offset, old_header), = live_files(before[key], args.replace)
    old_ui = ui_name(before[key].bytes, old_offset + old_header.header_size, old_offset + old_header.size)
    failures = []
    volume = after[key]
    pad = file_header(volume.bytes, old_offset)
    if pad.type != FILE_TYPE_PAD or pad.size != old_header.size or not volume.empty_pad(old_offset, pad):
        failures.append("the old file's place at 0x%x holds no empty pad file of %d bytes (type 0x%02X, %d bytes)"
                        % (old_offset, old_header.size, pad.type, pad.size))
    found = live_files(volume, args.replace)
    if len(found) != 1:
        failures.append("%s holds %s %d times after the insertion" % (key, args.replace, len(found)))
    else:
        (offset, header), = found
        ui = ui_name(volume.bytes, offset + header.header_size, offset + header.size)
        if offset == old_offset or header.size != new_header.size or ui != new_ui:
            failures.append("the file named %s at 0x%x (%d bytes, \"%s\") is not the new one (%d bytes, \"%s\")"
                            % (args.replace, offset, header.size, ui, new_header.size, new_ui))
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("%s: the old file (\"%s\", %d bytes at 0x%x) is a pad file now; the new one (\"%s\") is in"
              % (key, old_ui, old_header.size, old_offset, new_ui))
    return 1 if failures else 0


def cmd_same_path(args):
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    image = os.path.join(args.work, "image.fd")
    shutil.copyfile(args.image, image)
    original = open(image, "rb").read()
    failures = []

    # Refused (the files twice: duplicate names): the image stays as it was.
    result = subprocess.run([args.tool, "insert", "--image", image, "--output", image] + args.ffs + args.ffs,
                            capture_output=True, text=True)
    if result.returncode == 0 or "FfsPackage: error:" not in result.stderr:
        failures.append("a refusal with output = input was not refused: %s" % result.stderr)
    if not os.path.exists(image) or open(image, "rb").read() != original:
        failures.append("a refusal with output = input changed or removed the image")

    # Accepted: the new image replaces the path; the old file's bytes stay.
    link = os.path.join(args.work, "old-link.fd")
    os.link(image, link)
    result = subprocess.run([args.tool, "insert", "--image", image, "--output", image] + args.ffs,
                            capture_output=True, text=True)
    if result.returncode != 0:
        failures.append("insert with output = input failed: %s" % result.stderr)
    if open(link, "rb").read() != original:
        failures.append("the old image was written into instead of replaced")
    if open(image, "rb").read() == original:
        failures.append("the image path still holds the old image")
    leftovers = [name for name in os.listdir(args.work) if name.startswith("image.fd.")]
    if leftovers:
        failures.append("temporary files left: %s" % leftovers)
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("refusal left the image alone; success replaced it by rename")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    fixtures = commands.add_parser("fixtures")
    fixtures.add_argument("--code", required=True)
    fixtures.add_argument("--volume", required=True)
    fixtures.add_argument("--out", required=True)
    for name in ("compare", "same-path"):
        command = commands.add_parser(name)
        command.add_argument("--tool", required=True)
        command.add_argument("--image", required=True)
        command.add_argument("--work", required=True)
        if name == "compare":
            command.add_argument("--uefiextract", required=True)
        command.add_argument("ffs", nargs="+")
    replaced = commands.add_parser("replaced")
    for option in ("--tool", "--image", "--work", "--replace"):
        replaced.add_argument(option, required=True)
    replaced.add_argument("ffs")
    args = parser.parse_args()
    return {"fixtures": cmd_fixtures, "compare": cmd_compare, "same-path": cmd_same_path,
            "replaced": cmd_replaced}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
