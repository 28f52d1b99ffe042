#!/usr/bin/python3
"""Puts the FFS deliverables into Debian's OVMF as a firmware integrator
would, boots it in QEMU and shows that the real dispatchers start them.

OVMF_CODE holds one outer volume with one file: an LZMA-compressed
GUID-defined section around the PEI volume and the DXE volume. Each FFS file
goes into the free space of its volume, the section is compressed again and
the outer file rebuilt around it.

PEI runs the TE image in place, and this PEI core does so only at the image's
base: with --rebase, "FfsPackage rebase" sets the TE ImageBase for where the
image lies once placed, as an integrator does for an in-place PEIM (the code
needs no fixups). Nothing else in the files changes.

The boot runs the shell's "dh -p LoadedImage" from startup.nsh and powers
off; QEMU logs every translated block inside the PEI module's image.

  ovmf_ffs_dispatch.py --code CODE --vars VARS --qemu QEMU --mkfs MKFS --mcopy MCOPY
                       --ffs-package TOOL --work DIR --pei FFS --dxe FFS --dxe-name UI
                       (--rebase | --expect-pei-skipped)
"""
import argparse
import lzma
import os
import re
import shutil
import struct
import subprocess
import sys

# EE4E5898-3914-4259-9D6E-DC7BD79403CF as stored.
LZMA_GUID = bytes.fromhex("98584eee143959429d6edc7bd79403cf")
SECTION_PE32 = 0x10
SECTION_TE = 0x12
SECTION_GUID_DEFINED = 0x02
SECTION_FIRMWARE_VOLUME_IMAGE = 0x17
FFS_ATTRIB_CHECKSUM = 0x40
ERASED_HEADER = b"\xff" * 24


def size24(data, offset):
    return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16


def put24(value):
    if value > 0xFFFFFF:
        raise SystemExit("FAIL %d bytes do not fit a 24-bit size" % value)
    return bytes((value & 0xFF, value >> 8 & 0xFF, value >> 16))


def align(value, to):
    return (value + to - 1) // to * to


def files_start(volume):
    header_length, = struct.unpack_from("<H", volume, 48)
    ext_offset, = struct.unpack_from("<H", volume, 52)
    if ext_offset:
        ext_size, = struct.unpack_from("<I", volume, ext_offset + 16)
        return align(ext_offset + ext_size, 8)
    return align(header_length, 8)


def files(volume):
    """(offset, size) of every file of a volume, up to its free space."""
    length, = struct.unpack_from("<Q", volume, 32)
    offset = files_start(volume)
    while offset + 24 <= length and volume[offset:offset + 24] != ERASED_HEADER:
        size = size24(volume, offset + 20)
        yield offset, size
        offset = align(offset + size, 8)


def sections(data, start, end):
    """(offset, type, size) of the leaf sections between start and end."""
    offset = start
    while offset + 4 <= end:
        size = size24(data, offset)
        if size < 4:
            return
        yield offset, data[offset + 3], size
        offset = align(offset + size, 4)


def volume_base(volume):
    """The address at which the volume runs, from a PE32 image in it that the
    build placed at its own base."""
    for offset, size in files(volume):
        for section, kind, _ in sections(volume, offset + 24, offset + size):
            if kind == SECTION_PE32:
                pe = section + 4
                optional = pe + struct.unpack_from("<I", volume, pe + 0x3C)[0] + 24
                if struct.unpack_from("<H", volume, optional)[0] == 0x10B:
                    image_base, = struct.unpack_from("<I", volume, optional + 28)
                    return image_base - pe
    raise SystemExit("FAIL no PE32 image in the PEI volume tells its address")


def te_in_file(ffs):
    """File offset of the TE image of an FFS file, and its size."""
    for section, kind, size in sections(ffs, 24, len(ffs)):
        if kind == SECTION_TE:
            return section + 4, size - 4
    raise SystemExit("FAIL the PEI file holds no TE section")


def rebased(tool, work, ffs, te_address):
    """The file as the packager rebases it for the TE header at te_address."""
    source, target = os.path.join(work, "pei.ffs"), os.path.join(work, "pei-rebased.ffs")
    open(source, "wb").write(ffs)
    subprocess.run([tool, "rebase", "--te-header-address", "0x%x" % te_address, "--output", target, source],
                   check=True)
    return open(target, "rb").read()


def insert(volume, new_files, base=None, rebase=None):
    """Puts files behind the last file of an erase-polarity-1 volume. Returns
    the volume and, for each file, the address range of its TE image."""
    volume = bytearray(volume)
    length, = struct.unpack_from("<Q", volume, 32)
    offset = files_start(volume)
    for start, size in files(volume):
        offset = align(start + size, 8)
    ranges = []
    for data in new_files:
        if offset + len(data) > length:
            raise SystemExit("FAIL no room in the volume")
        if base is not None:
            te, te_size = te_in_file(data)
            if rebase is not None:
                data = rebase(data, base + offset + te)
            ranges.append((base + offset + te, te_size))
        volume[offset:offset + len(data)] = data
        offset = align(offset + len(data), 8)
    return bytes(volume), ranges


def build_code(code, pei_files, dxe_files, rebase):
    image = bytearray(code)
    outer_length, = struct.unpack_from("<Q", image, 32)
    file_offset = files_start(image)
    file_size = size24(image, file_offset + 20)
    section = file_offset + 24
    if image[section + 3] != SECTION_GUID_DEFINED or image[section + 4:section + 20] != LZMA_GUID:
        raise SystemExit("FAIL the outer file of the code image is not an LZMA section")
    data_offset, = struct.unpack_from("<H", image, section + 20)
    compressed = bytes(image[section + data_offset:section + size24(image, section)])
    inner = bytearray(lzma.decompress(compressed, format=lzma.FORMAT_ALONE))

    volumes = [offset + 4 for offset, kind, _ in sections(inner, 0, len(inner))
               if kind == SECTION_FIRMWARE_VOLUME_IMAGE]
    if len(volumes) != 2:
        raise SystemExit("FAIL expected the PEI and the DXE volume, found %d" % len(volumes))
    pei, dxe = volumes
    pei_length, = struct.unpack_from("<Q", inner, pei + 32)
    dxe_length, = struct.unpack_from("<Q", inner, dxe + 32)
    pei_volume = bytes(inner[pei:pei + pei_length])
    inner[pei:pei + pei_length], ranges = insert(pei_volume, pei_files, volume_base(pei_volume), rebase)
    inner[dxe:dxe + dxe_length], _ = insert(bytes(inner[dxe:dxe + dxe_length]), dxe_files)

    # The original stream's properties; the header then carries the real
    # uncompressed size where the encoder writes "unknown".
    props, dict_size = compressed[0], struct.unpack_from("<I", compressed, 1)[0]
    lc, rest = props % 9, props // 9
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": rest % 5, "pb": rest // 5}]
    recompressed = bytearray(lzma.compress(bytes(inner), format=lzma.FORMAT_ALONE, filters=filters))
    recompressed[5:13] = struct.pack("<Q", len(inner))

    section_header = bytearray(image[section:section + data_offset])
    section_header[0:3] = put24(data_offset + len(recompressed))
    data = bytes(section_header) + bytes(recompressed)
    header = bytearray(image[file_offset:file_offset + 24])
    header[20:23] = put24(24 + len(data))
    state = header[23]
    header[16] = header[17] = header[23] = 0
    header[16] = (-sum(header)) & 0xFF
    header[17] = (-sum(data)) & 0xFF if header[19] & FFS_ATTRIB_CHECKSUM else 0xAA
    header[23] = state
    if file_offset + 24 + len(data) > outer_length:
        raise SystemExit("FAIL the recompressed file does not fit the outer volume")
    image[file_offset:file_offset + file_size] = b"\xff" * file_size
    image[file_offset:file_offset + 24 + len(data)] = bytes(header) + data
    return bytes(image), ranges


def main():
    parser = argparse.ArgumentParser()
    for name in ("code", "vars", "qemu", "mkfs", "mcopy", "ffs-package", "work", "pei", "dxe", "dxe-name"):
        parser.add_argument("--" + name, required=True)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--rebase", action="store_true")
    mode.add_argument("--expect-pei-skipped", action="store_true")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    work = lambda name: os.path.join(args.work, name)
    rebase = (lambda ffs, address: rebased(args.ffs_package, args.work, ffs, address)) if args.rebase else None
    code, ranges = build_code(open(args.code, "rb").read(), [open(args.pei, "rb").read()],
                              [open(args.dxe, "rb").read()], rebase)
    open(work("code.fd"), "wb").write(code)
    shutil.copyfile(args.vars, work("vars.fd"))
    (te_address, te_size), = ranges

    open(work("startup.nsh"), "w").write("dh -p LoadedImage\r\nreset -s\r\n")
    subprocess.run([args.mkfs, "-C", work("esp.img"), "4096"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([args.mcopy, "-i", work("esp.img"), work("startup.nsh"), "::/"], check=True)

    command = [args.qemu, "-machine", "q35,accel=tcg", "-m", "512", "-display", "none", "-monitor", "none",
               "-net", "none", "-serial", "file:" + work("serial.log"),
               "-drive", "if=pflash,format=raw,readonly=on,file=" + work("code.fd"),
               "-drive", "if=pflash,format=raw,file=" + work("vars.fd"),
               "-drive", "if=virtio,format=raw,readonly=on,file=" + work("esp.img"),
               "-d", "in_asm", "-dfilter", "0x%x+0x%x" % (te_address, te_size), "-D", work("blocks.log")]
    try:
        subprocess.run(command, check=True, timeout=240)
    except subprocess.TimeoutExpired:
        print("FAIL QEMU did not power off within 240 s")
        return 1

    failures = []
    serial = re.sub(r"\x1b\[[0-9;=]*[A-Za-z]", "", open(work("serial.log"), errors="replace").read())
    if "LoadedImage(%s)" % args.dxe_name not in serial:
        failures.append("the shell lists no loaded image %s" % args.dxe_name)
    else:
        print("DXE dispatcher loaded %s from its FFS file" % args.dxe_name)
    blocks = open(work("blocks.log"), errors="replace").read() if os.path.exists(work("blocks.log")) else ""
    ran = re.search(r"^0x0*([0-9a-f]+):", blocks, re.M) is not None
    where = "TE image at 0x%x" % te_address
    if args.rebase and not ran:
        failures.append("the PEI module's code never ran (%s)" % where)
    elif args.rebase:
        print("PEI dispatcher ran the PEI module in place (%s)" % where)
    elif ran:
        failures.append("the PEI module ran although its image base was left at 0 (%s)" % where)
    else:
        print("without rebasing, the PEI dispatcher skips the PEI module (%s)" % where)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
