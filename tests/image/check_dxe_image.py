#!/usr/bin/python3
"""Reads the built SetupAcpiPatchDxe.efi with pefile, a reader independent of
our linker, and checks what the DXE core's image loader relies on.

usage: check_dxe_image.py IMAGE LINKER_MAP OBJECT...
"""
import re
import subprocess
import sys

import pefile

IMAGE, MAP, OBJECTS = sys.argv[1], sys.argv[2], sys.argv[3:]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


pe = pefile.PE(IMAGE)
fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER

check(oh.Magic == 0x20B, f"PE32+ optional header (magic {oh.Magic:#x})")
check(fh.Machine == 0x8664, f"machine AMD64 ({fh.Machine:#x})")
check(oh.Subsystem == 11, f"subsystem EFI boot-service driver ({oh.Subsystem})")
check(fh.Characteristics & 0x0002, "executable image")
check(not fh.Characteristics & 0x0001, "relocations not stripped: the loader may place it anywhere")
check(fh.TimeDateStamp == 0, "no build time in the header")

# The entry point is the address that the linker gave SetupAcpiPatchEntry.
entry_va = None
for line in open(MAP):
    # lld-link: "<sect>:<offset>  <symbol>  <virtual address>  <object>"
    m = re.search(r"\sSetupAcpiPatchEntry\s+([0-9a-fA-F]{16})\s", line)
    if m:
        entry_va = int(m.group(1), 16)
        break
check(entry_va is not None, "SetupAcpiPatchEntry is in the linker map")
if entry_va is not None:
    check(oh.AddressOfEntryPoint == entry_va - oh.ImageBase,
          f"entry point {oh.AddressOfEntryPoint:#x} is SetupAcpiPatchEntry")

text = [s for s in pe.sections if s.Name.rstrip(b"\0") == b".text"]
check(len(text) == 1, "one .text section")
if text:
    t = text[0]
    check(t.VirtualAddress <= oh.AddressOfEntryPoint < t.VirtualAddress + t.Misc_VirtualSize,
          "entry point lies in .text")

for s in pe.sections:
    name = s.Name.rstrip(b"\0").decode()
    wx = (s.Characteristics & 0x80000000) and (s.Characteristics & 0x20000000)
    check(not wx, f"section {name} is not both writable and executable")
    check(s.VirtualAddress % 0x1000 == 0, f"section {name} starts on a page ({s.VirtualAddress:#x})")
check(oh.SectionAlignment == 0x1000, "4 KiB section alignment, so firmware can protect pages")

dirs = {d.name: d for d in oh.DATA_DIRECTORY}
for name in ("IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_EXPORT", "IMAGE_DIRECTORY_ENTRY_TLS",
             "IMAGE_DIRECTORY_ENTRY_DEBUG", "IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG", "IMAGE_DIRECTORY_ENTRY_IAT",
             "IMAGE_DIRECTORY_ENTRY_EXCEPTION"):
    check(dirs[name].Size == 0, f"no {name[len('IMAGE_DIRECTORY_ENTRY_'):].lower()} directory")

# Every absolute address in the code needs a base relocation: count the
# 64-bit absolute fix-ups that the objects ask for against the image's.
readobj = subprocess.run(["llvm-readobj", "--relocations", *OBJECTS], check=True, capture_output=True, text=True)
absolute = len(re.findall(r"IMAGE_REL_AMD64_ADDR64\b", readobj.stdout))
other_abs = re.findall(r"IMAGE_REL_AMD64_ADDR32\b", readobj.stdout)
check(not other_abs, "no 32-bit absolute fix-ups (they cannot be relocated above 4 GiB)")
dir64 = 0
if hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"):
    for block in pe.DIRECTORY_ENTRY_BASERELOC:
        dir64 += sum(1 for e in block.entries if e.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_DIR64"])
check(dir64 == absolute, f"base relocations for every absolute address ({dir64} in the image, {absolute} asked for)")

print(f"image: {len(pe.__data__)} bytes, {len(pe.sections)} sections, entry {oh.AddressOfEntryPoint:#x}")
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
