#!/usr/bin/python3
"""Takes build/edk2/ through the EDK II reference build, as an integrator would.

  setup     unpacks the EDK II tree, makes the include folders of its absent
            submodules and builds the BaseTools C tools
  platform  builds a small platform (tests/edk2/platform) with the snippets
            pasted or included where README.md says; copies its FD and FFS files
  compare   the FDs of two platform builds byte for byte, the FFS files GenFds
            made against ours section by section, and the PEIM's ImageBase in
            the PEI volume against its place in flash
  genfv     GenFv on our own PEIM file: a TE image that may be based gets the
            ImageBase of its place; one whose relocations read as stripped not
  ovmf      builds OVMF (OvmfPkgIa32X64.dsc, or the pure-X64 OvmfPkgX64.dsc)
            from copies of its DSC and FDF with the snippets included where
            README.md says
  volumes   the PEI core's machine and our modules in the built PEI and DXE
            volumes
  boot      boots an OVMF build in QEMU and reads its debug log

Standard library only; everything it writes lies under the tree and --out.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ffs"))
from ffs_file import SECTION_NAMES, FfsFile, align, file_header  # noqa: E402

# The BaseTools C tools a platform and OVMF build need (the full set wants the
# absent Brotli sources).
BASETOOLS_APPS = "GenFfs GenFv GenFw GenSec GenCrc32 LzmaCompress TianoCompress VolInfo EfiRom VfrCompile DevicePath"
MODULES_FOLDER = "PlatformFirmwareModules"
# Where README.md puts each snippet: DSC end, the PEI volume, the DXE volume, FDF end.
SNIPPETS = {"dsc": "Components.dsc.inc", "pei": "PeiFv.fdf.inc", "dxe": "DxeFv.fdf.inc", "rules": "Rules.fdf.inc"}
STAMP = ".pfm-bench-ready"
FV_SIGNATURE = b"_FVH"


def log(text):
    print(text, flush=True)


def run(cmd, cwd, log_path):
    """Runs cmd with its output in log_path; returns the exit status."""
    start = time.monotonic()
    with open(log_path, "w") as out:
        status = subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT).returncode
    log("exit %d after %.0f s: %s" % (status, time.monotonic() - start, log_path))
    return status


def report(failures):
    """Prints each failure; the exit status."""
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


def tail(path, lines=40):
    with open(path, errors="replace") as f:
        return "".join(f.readlines()[-lines:])


# --- setup -------------------------------------------------------------------

def dec_include_paths(tree):
    """Every [Includes*] path of every package declaration in the tree."""
    for package in sorted(os.listdir(tree)):
        for name in os.listdir(os.path.join(tree, package)) if os.path.isdir(os.path.join(tree, package)) else []:
            if not name.endswith(".dec"):
                continue
            section = None
            with open(os.path.join(tree, package, name), errors="replace") as f:
                for raw in f:
                    line = raw.split("#", 1)[0].strip()
                    if line.startswith("["):
                        section = line
                    elif line and section and section.lower().startswith("[includes"):
                        yield os.path.join(tree, package, line)


def cmd_setup(args):
    tree = args.tree
    if not os.path.isfile(args.archive):
        print("FAIL no EDK II archive at %s (the layer takes ../shared/edk2 beside the checkout; "
              "EDK2_ARCHIVE names another)" % args.archive)
        return 1
    if not os.path.exists(os.path.join(tree, STAMP)):
        if os.path.exists(tree):
            shutil.rmtree(tree)
        os.makedirs(tree)
        if run(["tar", "-xJf", args.archive, "-C", tree], tree, os.path.join(args.logs, "unpack.log")):
            return 1
        # The DEC parser refuses an include path that does not exist, even one
        # no module uses: the absent submodules' folders are made empty.
        made = [p for p in dec_include_paths(tree) if not os.path.isdir(p)]
        for path in made:
            os.makedirs(path)
        log("made %d empty include folders of absent submodules" % len(made))
        status = run(["make", "-C", "BaseTools/Source/C", "-j%d" % args.jobs, "APPLICATIONS=" + BASETOOLS_APPS],
                     tree, os.path.join(args.logs, "basetools.log"))
        if status:
            print(tail(os.path.join(args.logs, "basetools.log")))
            return 1
        open(os.path.join(tree, STAMP), "w").close()
    missing = [a for a in BASETOOLS_APPS.split() if not os.path.exists(os.path.join(tree, "BaseTools/Source/C/bin", a))]
    if missing:
        print("FAIL BaseTools C tools missing: %s" % " ".join(missing))
        return 1
    log("EDK II tree ready at %s with %s" % (tree, BASETOOLS_APPS))
    return 0


# --- the snippets where README.md puts them ----------------------------------

def snippet_lines(modules, key, mode):
    if mode == "included":
        return ["!include %s/%s\n" % (MODULES_FOLDER, SNIPPETS[key])]
    with open(os.path.join(modules, SNIPPETS[key])) as f:
        return f.readlines()


def section_end(lines, header):
    """Index of the line that ends the section [header]: the next section header, or the end."""
    starts = [i for i, l in enumerate(lines) if l.strip() == "[%s]" % header]
    if len(starts) != 1:
        raise SystemExit("FAIL section [%s] found %d times" % (header, len(starts)))
    for index in range(starts[0] + 1, len(lines)):
        if lines[index].lstrip().startswith("["):
            return index
    return len(lines)


def add_snippets(dsc_lines, fdf_lines, modules, mode, pei_fv, dxe_fv, keys=tuple(SNIPPETS)):
    """The DSC's components at its end, each volume's INF line at the end of
    that [FV] section, the rules at the end of the FDF; the snippets in keys."""
    dsc = dsc_lines + (["\n"] + snippet_lines(modules, "dsc", mode) if "dsc" in keys else [])
    fdf = list(fdf_lines)
    for key, fv in (("dxe", dxe_fv), ("pei", pei_fv)):
        if key in keys:
            at = section_end(fdf, "FV." + fv)
            fdf[at:at] = snippet_lines(modules, key, mode) + ["\n"]
    fdf += ["\n"] + snippet_lines(modules, "rules", mode) if "rules" in keys else []
    return dsc, fdf


def copy_modules(tree, modules):
    target = os.path.join(tree, MODULES_FOLDER)
    if os.path.exists(target):
        shutil.rmtree(target)
    shutil.copytree(modules, target)


def edk2_build(tree, dsc, jobs, defines, log_path, arch=("IA32", "X64")):
    """EDK II's build command, run the way edksetup.sh sets it up."""
    command = "build -p %s %s -t GCC -b DEBUG -n %d %s" % (dsc, " ".join("-a " + a for a in arch), jobs,
                                                          " ".join("-D " + d for d in defines))
    env_setup = ("export WORKSPACE=%s EDK_TOOLS_PATH=%s/BaseTools CONF_PATH=%s/Conf PYTHON_COMMAND=/usr/bin/python3; "
                 "unset PACKAGES_PATH; . ./edksetup.sh BaseTools >/dev/null && " % (tree, tree, tree))
    return run(["bash", "-c", env_setup + command], tree, log_path)


def expected_failure(status, log_path, pattern):
    """0 when the build failed with pattern in its log, else 1, saying why."""
    text = open(log_path, errors="replace").read()
    if status == 0:
        print("FAIL the build passed; expected it to stop with: %s" % pattern)
        return 1
    if not re.search(pattern, text):
        print("FAIL the build failed, but not with %r:\n%s" % (pattern, tail(log_path)))
        return 1
    log("ok   the build stops as expected: %s" % re.search(r"^.*" + pattern + r".*$", text, re.M).group(0).strip())
    return 0


# --- platform ----------------------------------------------------------------

def read_lines(path):
    with open(path) as f:
        return f.readlines()


def write_lines(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.writelines(lines)


def cmd_platform(args):
    tree, name = args.tree, args.name
    copy_modules(tree, args.modules)
    package = "PfmBench" + name.title().replace("_", "")
    dsc_lines = [l.replace("@PACKAGE@", package).replace("@NAME@", name)
                 for l in read_lines(os.path.join(args.platform, "PfmBench.dsc"))]
    fdf_lines = read_lines(os.path.join(args.platform, "PfmBench.fdf"))
    if args.rebased_dxe:
        # The DXE volume as GenFv rebases it: without FvForceRebase = FALSE.
        fdf_lines = [l for l in fdf_lines if not re.match(r"\s*FvForceRebase\s*=\s*FALSE", l)]
    dsc, fdf = add_snippets(dsc_lines, fdf_lines, args.modules, args.mode, "PEIFV", "DXEFV")
    write_lines(os.path.join(tree, package, "PfmBench.dsc"), dsc)
    write_lines(os.path.join(tree, package, "PfmBench.fdf"), fdf)
    os.makedirs(args.out, exist_ok=True)
    build_dir = os.path.join(tree, "Build", "PfmBench-" + name)
    if os.path.exists(build_dir):
        shutil.rmtree(build_dir)
    log_path = os.path.join(args.out, "build.log")
    status = edk2_build(tree, "%s/PfmBench.dsc" % package, args.jobs, [], log_path)
    if args.expect_failure:
        return expected_failure(status, log_path, args.expect_failure)
    if status:
        print(tail(log_path))
        return 1
    fv_dir = os.path.join(build_dir, "DEBUG_GCC", "FV")
    shutil.copyfile(os.path.join(fv_dir, "PFMBENCH.fd"), os.path.join(args.out, "PfmBench.fd"))
    ffs_out = os.path.join(args.out, "ffs")
    if os.path.exists(ffs_out):
        shutil.rmtree(ffs_out)
    os.makedirs(ffs_out)
    for folder in os.listdir(os.path.join(fv_dir, "Ffs")):
        m = re.fullmatch(r"([0-9A-F-]{36})(\w+)", folder)
        if m:
            shutil.copyfile(os.path.join(fv_dir, "Ffs", folder, m.group(1) + ".ffs"),
                            os.path.join(ffs_out, m.group(2) + ".ffs"))
    log("wrote %s and the FFS files GenFds made (%s)" % (os.path.join(args.out, "PfmBench.fd"),
                                                         " ".join(sorted(os.listdir(ffs_out)))))
    return 0


# --- compare -----------------------------------------------------------------

def volumes(data):
    """(offset, length, header length) of each firmware volume at a 16-byte boundary of data."""
    offset = 0
    while True:
        at = data.find(FV_SIGNATURE, offset)
        if at < 0:
            return
        start = at - 0x28
        if start >= 0 and start % 16 == 0:
            length, = struct.unpack_from("<Q", data, start + 0x20)
            header_length, = struct.unpack_from("<H", data, start + 0x30)
            if 0 < length <= len(data) - start:
                yield start, length, header_length
                offset = start + length
                continue
        offset = at + 4


def volume_files(data, start, length, header_length):
    """(offset, header) of each FFS file of a volume, up to its free space."""
    offset = start + header_length
    ext, = struct.unpack_from("<H", data, start + 0x34)  # extended header: files follow it
    if ext:
        ext_size, = struct.unpack_from("<I", data, start + ext + 16)
        offset = start + ext + ext_size
    end = start + length
    while offset + 24 <= end:
        offset = start + align(offset - start, 8)
        if data[offset:offset + 24] == b"\xff" * 24:
            return
        header = file_header(data, offset)
        yield offset, header
        offset += header.size


def section_at(data, file_offset, header, kind):
    """Offset and size of the first section of type kind in the file."""
    offset, end = file_offset + header.header_size, file_offset + header.size
    while offset + 4 <= end:
        size = data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16
        if data[offset + 3] == kind:
            return offset, size
        offset = file_offset + align(offset + size - file_offset, 4)
    return None, None


def te_code(te):
    """The raw data of each section of a TE image, by the section table."""
    count, stripped = te[4], struct.unpack_from("<H", te, 6)[0]
    code = []
    for index in range(count):
        name, vsize, rva, raw_size, raw_pointer = struct.unpack_from("<8sIIII", te, 40 + 40 * index)
        at = raw_pointer - stripped + 40
        code.append((name.rstrip(b"\0").decode(), te[at:at + vsize]))
    return code


def compare_ffs(theirs_path, ours_path, failures, te_sizes):
    """GenFds' file against ours; the sizes of the two TE images, if any, go into te_sizes."""
    theirs, ours = FfsFile(theirs_path), FfsFile(ours_path)
    name = os.path.basename(ours_path)

    def fail(text):
        failures.append("%s: %s" % (name, text))

    if (theirs.guid, theirs.type) != (ours.guid, ours.type):
        fail("GenFds' file is %s type %d, ours %s type %d" % (theirs.guid, theirs.type, ours.guid, ours.type))
    kinds = [SECTION_NAMES.get(k, hex(k)) for k, _ in theirs.sections]
    our_kinds = [SECTION_NAMES.get(k, hex(k)) for k, _ in ours.sections]
    if kinds != our_kinds:
        fail("sections %s in GenFds' file, %s in ours" % (kinds, our_kinds))
        return
    for (kind, body), (_, our_body) in zip(theirs.sections, ours.sections):
        kind = SECTION_NAMES.get(kind)
        if kind in ("PEI_DEPEX", "DXE_DEPEX", "PE32", "UI") and body != our_body:
            fail("%s section differs: %d bytes against our %d" % (kind, len(body), len(our_body)))
        if kind == "TE":
            # GenFw's TE of the PE32 against TeImage's: the same code, byte for byte.
            if te_code(body) != te_code(our_body):
                fail("TE sections hold different code: %s against %s" % (te_code(body), te_code(our_body)))
            log("     %s: TE of %d bytes from GenFw, ours %d; the same .text" % (name, len(body), len(our_body)))
            te_sizes.append((len(body), len(our_body)))
    if theirs.version()[1] != ours.version()[1]:
        fail("version text %r in GenFds' file, %r in ours" % (theirs.version()[1], ours.version()[1]))
    # GenFds of this EDK II writes no build number into an INF module's
    # version section (README.md says so); when it starts to, README and rule
    # must say so too.
    if theirs.version()[0] != 0:
        fail("GenFds wrote build number %d; README.md says it writes 0" % theirs.version()[0])
    log("ok   %s: GenFds' file and ours: %s, depex %s, UI %r, version %r (build %d against our %d)"
        % (name, " ".join(kinds), theirs.depex()[1], theirs.ui(), theirs.version()[1], theirs.version()[0],
           ours.version()[0]))


def check_pei_image_base(fd, fd_base, guid, failures):
    """The PEIM's TE image in the FD lies at its ImageBase: ImageBase +
    StrippedSize - 40 is the address of its TE header in flash."""
    found = []
    for start, length, header_length in volumes(fd):
        for offset, header in volume_files(fd, start, length, header_length):
            if header.guid != guid:
                continue
            te_offset, _ = section_at(fd, offset, header, 0x12)
            if te_offset is None:
                failures.append("%s: no TE section in the FD's file" % guid)
                continue
            te = te_offset + 4
            image_base, = struct.unpack_from("<Q", fd, te + 16)
            stripped, = struct.unpack_from("<H", fd, te + 6)
            address = fd_base + te
            found.append(address)
            if image_base + stripped - 40 != address:
                failures.append("%s: TE header at 0x%X in flash, but ImageBase 0x%X puts it at 0x%X"
                                % (guid, address, image_base, image_base + stripped - 40))
            else:
                log("ok   PEIM %s: TE header at 0x%X in flash, ImageBase 0x%X (StrippedSize 0x%X)"
                    % (guid, address, image_base, stripped))
    if len(found) != 1:
        failures.append("PEIM %s found %d times in the FD" % (guid, len(found)))


# README.md's sentence on the two TE images of the PEI module.
README_TE_SIZES = re.compile(r"The TE that GenFw makes is ([\d,]+) bytes \(the release's is ([\d,]+)\)")


def check_readme_te_sizes(readme, te_sizes, failures):
    with open(readme) as f:
        shown = [tuple(int(n.replace(",", "")) for n in m) for m in README_TE_SIZES.findall(" ".join(f.read().split()))]
    if not te_sizes or shown != te_sizes:
        failures.append("%s gives the TE sizes (GenFw's, ours) as %s; they are %s" % (readme, shown, te_sizes))
    else:
        log("ok   %s: GenFw's TE is %d bytes, ours %d" % ((readme,) + te_sizes[0]))


def cmd_compare(args):
    failures = []
    fds = [open(p, "rb").read() for p in args.fd]
    if fds[0] != fds[1]:
        diff = [i for i in range(min(len(fds[0]), len(fds[1]))) if fds[0][i] != fds[1][i]]
        failures.append("the FDs differ: %d and %d bytes, first difference at 0x%X"
                        % (len(fds[0]), len(fds[1]), diff[0] if diff else min(map(len, fds))))
    else:
        log("ok   %s and %s: the same %d bytes" % (args.fd[0], args.fd[1], len(fds[0])))
    te_sizes = []
    for ours in args.ours:
        theirs = os.path.join(args.ffs_dir, os.path.basename(ours))
        if not os.path.exists(theirs):
            failures.append("GenFds made no %s" % os.path.basename(ours))
            continue
        compare_ffs(theirs, ours, failures, te_sizes)
    check_readme_te_sizes(args.readme, te_sizes, failures)
    check_pei_image_base(fds[0], int(args.fd_base, 0), args.peim_guid.upper(), failures)
    return report(failures)


# --- genfv -------------------------------------------------------------------

def zero_relocation_directory(ffs):
    """A copy of a PEIM file whose TE relocation directory is {0, 0}, data checksum redone."""
    data = bytearray(ffs)
    header = file_header(data, 0)
    te_offset, _ = section_at(data, 0, header, 0x12)
    struct.pack_into("<II", data, te_offset + 4 + 24, 0, 0)
    data[17] = (-sum(data[header.header_size:])) & 0xFF
    return bytes(data)


def genfv_image_base(tree, ffs_bytes, work, name, base):
    """GenFv on a volume of the one file at base; the TE's ImageBase it leaves."""
    ffs_path = os.path.join(work, name + ".ffs")
    with open(ffs_path, "wb") as f:
        f.write(ffs_bytes)
    inf = os.path.join(work, name + ".inf")
    with open(inf, "w") as f:
        f.write("[options]\nEFI_BASE_ADDRESS = 0x%X\nEFI_BLOCK_SIZE = 0x1000\nEFI_NUM_BLOCKS = 0x10\n"
                "[attributes]\nEFI_ERASE_POLARITY = 1\nEFI_MEMORY_MAPPED = TRUE\nEFI_STICKY_WRITE = TRUE\n"
                "EFI_READ_STATUS = TRUE\nEFI_READ_ENABLED_CAP = TRUE\nEFI_FVB2_ALIGNMENT_16 = TRUE\n"
                "[files]\nEFI_FILE_NAME = %s\n" % (base, ffs_path))
    fv_path = os.path.join(work, name + ".fv")
    genfv = os.path.join(tree, "BaseTools/Source/C/bin/GenFv")
    if run([genfv, "-i", inf, "-o", fv_path, "-v"], work, os.path.join(work, name + ".genfv.log")):
        raise SystemExit("FAIL GenFv refused %s:\n%s" % (ffs_path, tail(os.path.join(work, name + ".genfv.log"))))
    fv = open(fv_path, "rb").read()
    start, length, header_length = next(volumes(fv))
    offset, header = next(volume_files(fv, start, length, header_length))
    te, _ = section_at(fv, offset, header, 0x12)
    image_base, = struct.unpack_from("<Q", fv, te + 4 + 16)
    stripped, = struct.unpack_from("<H", fv, te + 4 + 6)
    return image_base, base + te + 4 - (stripped - 40)


def cmd_genfv(args):
    os.makedirs(args.work, exist_ok=True)
    ours = open(args.ffs, "rb").read()
    failures = []
    base, want = genfv_image_base(args.tree, ours, args.work, "ours", 0xFFF00000)
    if base != want:
        failures.append("our TE: GenFv left ImageBase 0x%X, its place wants 0x%X" % (base, want))
    else:
        log("ok   our TE (relocation directory of size 0 at a non-zero address): GenFv based it at 0x%X" % base)
    # The same file with the directory {0, 0}: GenFv must leave it alone, or
    # the check above proves nothing about the directory.
    base, want = genfv_image_base(args.tree, zero_relocation_directory(ours), args.work, "stripped", 0xFFF00000)
    if base != 0:
        failures.append("a TE with relocation directory {0, 0}: GenFv set ImageBase 0x%X, expected it left at 0"
                        % base)
    else:
        log("ok   the same TE with relocation directory {0, 0}: GenFv left ImageBase at 0")
    return report(failures)


# --- ovmf --------------------------------------------------------------------

# The two platform shapes of OVMF: PEI in IA32 and DXE in X64, where both
# modules go in; and all in X64, whose x64 PEI core cannot run the IA32 PEIM,
# so the PEI volume's snippet is left out and the driver goes in alone.
OVMF_SHAPES = {
    "ia32x64": {"platform": "OvmfPkg/OvmfPkgIa32X64", "arch": ["IA32", "X64"], "output": "Ovmf3264",
                "snippets": ("dsc", "pei", "dxe", "rules"), "defines": []},
    # Its SEC, PEI and DXE measurement code for TDX guests wants a working
    # crypto library; OpenSSL is absent, so measurement is turned off.
    "x64": {"platform": "OvmfPkg/OvmfPkgX64", "arch": ["X64"], "output": "OvmfX64",
            "snippets": ("dsc", "dxe", "rules"), "defines": ["CC_MEASUREMENT_ENABLE=FALSE"]},
}
OVMF_DEFINES = ["NETWORK_ENABLE=FALSE", "SECURE_BOOT_ENABLE=FALSE", "TPM2_ENABLE=FALSE"]
# The included file names OpenSSL library INFs, which the parser reads even
# when no module links them; the OpenSSL sources are a submodule, absent here.
OVMF_TLS_LINE = "!include OvmfPkg/Include/Dsc/OvmfTlsLibs.dsc.inc"
OVMF_TLS_STANDIN = "  IntrinsicLib|CryptoPkg/Library/IntrinsicLib/IntrinsicLib.inf\n"
# Every crypto library instance links OpenSSL: the null instance stands in.
OVMF_CRYPTO_LIB = re.compile(r"BaseCryptLib\|CryptoPkg/Library/BaseCryptLib/\w+\.inf")
OVMF_CRYPTO_STANDIN = "BaseCryptLib|CryptoPkg/Library/BaseCryptLibNull/BaseCryptLibNull.inf"
# Library sections for Standalone MM modules (none is built without SMM) name
# StandaloneMmPkg, which is absent; the parser reads them all the same.
OVMF_MM_SECTIONS = ("[LibraryClasses.common.MM_STANDALONE]", "[LibraryClasses.common.MM_CORE_STANDALONE]")


def ovmf_dsc(lines, fdf):
    """The platform DSC as the shared tree can build it, its FDF named fdf."""
    out, in_mm_section, tls, flash = [], False, 0, 0
    for line in lines:
        text = line.strip()
        if text.startswith("["):
            in_mm_section = text in OVMF_MM_SECTIONS
        if in_mm_section:
            continue
        if text == OVMF_TLS_LINE:
            line, tls = OVMF_TLS_STANDIN, tls + 1
        elif re.match(r"\s*FLASH_DEFINITION\s*=", line):
            line, flash = "  FLASH_DEFINITION = %s\n" % fdf, flash + 1
        out.append(OVMF_CRYPTO_LIB.sub(OVMF_CRYPTO_STANDIN, line))
    if tls != 1 or flash != 1:
        raise SystemExit("FAIL %d TLS include lines and %d FLASH_DEFINITION lines, 1 each expected" % (tls, flash))
    return out


def cmd_ovmf(args):
    tree, shape = args.tree, OVMF_SHAPES[args.shape]
    copy_modules(tree, args.modules)
    platform = shape["platform"]
    dsc_lines = ovmf_dsc(read_lines(os.path.join(tree, platform + ".dsc")), platform + "Pfm.fdf")
    snippets = args.snippets.split(",") if args.snippets else shape["snippets"]
    dsc, fdf = add_snippets(dsc_lines, read_lines(os.path.join(tree, platform + ".fdf")), args.modules, "included",
                            "PEIFV", "DXEFV", snippets)
    write_lines(os.path.join(tree, platform + "Pfm.dsc"), dsc)
    write_lines(os.path.join(tree, platform + "Pfm.fdf"), fdf)
    os.makedirs(args.out, exist_ok=True)
    log_path = os.path.join(args.out, "build.log")
    status = edk2_build(tree, platform + "Pfm.dsc", args.jobs, OVMF_DEFINES + shape["defines"], log_path, shape["arch"])
    if args.expect_failure:
        return expected_failure(status, log_path, args.expect_failure)
    if status:
        print(tail(log_path))
        return 1
    fv_dir = os.path.join(tree, "Build", shape["output"], "DEBUG_GCC", "FV")
    for name in ("OVMF_CODE.fd", "OVMF_VARS.fd", "PEIFV.Fv", "DXEFV.Fv"):
        shutil.copyfile(os.path.join(fv_dir, name), os.path.join(args.out, name))
    log("wrote OVMF_CODE.fd, OVMF_VARS.fd and its PEIFV.Fv and DXEFV.Fv to %s" % args.out)
    return 0


# --- volumes -----------------------------------------------------------------

PE_MACHINES = {0x014C: "IA32", 0x8664: "X64"}
PEI_CORE_FILE = 0x04


def volume_guids(path):
    """{file GUID: file type} of every file of the one volume in path."""
    data = open(path, "rb").read()
    found = list(volumes(data))
    if len(found) != 1 or found[0][0] != 0:
        raise SystemExit("FAIL %s: %d volumes, one at its start expected" % (path, len(found)))
    return data, {header.guid: (offset, header) for offset, header in volume_files(data, *found[0])}


def pe_machine(data, file_offset, header):
    """The machine of the file's PE32 section, by name."""
    at, _ = section_at(data, file_offset, header, 0x10)
    if at is None:
        return None
    image = at + 4
    pe, = struct.unpack_from("<I", data, image + 0x3C)
    machine, = struct.unpack_from("<H", data, image + pe + 4)
    return PE_MACHINES.get(machine, hex(machine))


def cmd_volumes(args):
    """The PEI volume's core has the machine named; our PEIM is in it or not;
    the driver is in the DXE volume."""
    failures = []
    pei, pei_files = volume_guids(args.pei_fv)
    cores = [(o, h) for o, h in pei_files.values() if h.type == PEI_CORE_FILE]
    machines = [pe_machine(pei, o, h) for o, h in cores]
    if machines != [args.pei_core_machine]:
        failures.append("PEI volume: PEI core machines %s, expected [%s]" % (machines, args.pei_core_machine))
    else:
        log("ok   PEI volume: its PEI core is %s" % machines[0])
    present = args.peim.upper() in pei_files
    if present != (args.peim_expected == "present"):
        failures.append("PEI volume: our PEIM %s is %s, expected %s"
                        % (args.peim, "present" if present else "absent", args.peim_expected))
    else:
        log("ok   PEI volume: our PEIM %s is %s (%d files)" % (args.peim, args.peim_expected, len(pei_files)))
    _, dxe_files = volume_guids(args.dxe_fv)
    if args.driver.upper() not in dxe_files:
        failures.append("DXE volume: no file %s" % args.driver)
    else:
        log("ok   DXE volume: the driver %s is in it" % args.driver)
    return report(failures)


# --- boot --------------------------------------------------------------------

def check_preferred_base(image, loaded_at, load_lines):
    """The DXE core first asks for the pages at the image's own ImageBase, for
    its whole SizeOfImage; where no memory lies there (0x140000000 is above
    the RAM of a 512 MiB guest) it logs that the range was not found and loads
    the image elsewhere. Where it loaded at ImageBase, no such line."""
    with open(image, "rb") as f:
        data = f.read()
    pe, = struct.unpack_from("<I", data, 0x3C)
    image_base, = struct.unpack_from("<Q", data, pe + 24 + 24)
    size, = struct.unpack_from("<I", data, pe + 24 + 56)
    line = "ConvertPages: failed to find range %X - %X" % (image_base, image_base + size - 1)
    relocated = loaded_at != image_base
    if (line in load_lines) != relocated:
        return ["driver loaded at 0x%X (ImageBase 0x%X): expected %s line %r at its load, the log has:\n%s"
                % (loaded_at, image_base, "a" if relocated else "no", line, load_lines)]
    log("ok   driver image at 0x%X, ImageBase 0x%X: %s" % (loaded_at, image_base,
                                                           line if relocated else "no ConvertPages line"))
    return []


def cmd_boot(args):
    """One boot to the boot manager: the PEI and DXE dispatchers' lines about
    our modules in the DEBUG log on port 0x402."""
    os.makedirs(args.work, exist_ok=True)
    vars_fd = os.path.join(args.work, "OVMF_VARS.fd")
    shutil.copyfile(args.vars, vars_fd)
    debug_log = os.path.join(args.work, "debug.log")
    if os.path.exists(debug_log):
        os.remove(debug_log)
    cmd = ["qemu-system-x86_64", "-machine", "q35,accel=tcg", "-m", "512", "-smp", "1", "-display", "none",
           "-vga", "none", "-monitor", "none", "-net", "none", "-serial", "null",
           "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + args.code,
           "-drive", "if=pflash,format=raw,unit=1,file=" + vars_fd,
           "-debugcon", "file:" + debug_log, "-global", "isa-debugcon.iobase=0x402"]
    # The boot manager starts once the DXE dispatcher has run every driver it
    # could; nothing after that concerns the modules.
    done = re.compile(r"\[Bds\]")
    start = time.monotonic()
    qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = ""
    while time.monotonic() - start < args.timeout and qemu.poll() is None:
        time.sleep(0.5)
        text = open(debug_log, "rb").read().decode("latin-1") if os.path.exists(debug_log) else ""
        if done.search(text):
            break
    qemu.kill()
    qemu.wait()
    text = open(debug_log, "rb").read().decode("latin-1") if os.path.exists(debug_log) else ""
    elapsed = time.monotonic() - start
    failures = []
    for line, wanted in (("Loading PEIM " + args.peim.upper(), args.peim_expected == "present"),
                         ("Loading driver " + args.driver.upper(), True)):
        if (line in text) != wanted:
            failures.append("%s line %r in the debug log" % ("no" if wanted else "a", line))
        else:
            log("ok   " + ("" if wanted else "no ") + line)
    # The DXE core's lines after loading the driver: its image at a base,
    # started, and no failed start of it.
    m = re.search(r"Loading driver %s\r?\n(?:.*\r?\n){0,3}?Loading driver at (0x[0-9A-F]+) EntryPoint=(0x[0-9A-F]+)"
                  % re.escape(args.driver.upper()), text)
    if not m:
        failures.append("no 'Loading driver at … EntryPoint=…' line after the driver's GUID")
    else:
        log("ok   driver image at %s, entry point %s" % (m.group(1), m.group(2)))
        failed = re.search(r"Error: Image at %s start failed: (.*)" % m.group(1), text)
        if failed:
            failures.append("the driver's start failed: %s" % failed.group(1).strip())
        failures += check_preferred_base(args.image, int(m.group(1), 16), m.group(0))
    if "[Bds]" not in text:
        failures.append("the boot did not reach the boot manager within %d s" % args.timeout)
    else:
        log("ok   boot manager reached: the DXE dispatcher ran every driver, ours with no failed start")
    log("boot: %.1f s, debug log %s (%d bytes)" % (elapsed, debug_log, len(text)))
    return report(failures)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("setup")
    p.add_argument("--archive", required=True)
    p.add_argument("--tree", required=True)
    p.add_argument("--logs", required=True)
    p.add_argument("--jobs", type=int, default=2)
    p = sub.add_parser("platform")
    p.add_argument("--tree", required=True)
    p.add_argument("--modules", required=True, help="the build's edk2/ folder")
    p.add_argument("--platform", required=True, help="folder of PfmBench.dsc and PfmBench.fdf")
    p.add_argument("--name", required=True)
    p.add_argument("--mode", choices=("pasted", "included"), required=True)
    p.add_argument("--rebased-dxe", action="store_true", help="drop the DXE volume's FvForceRebase = FALSE")
    p.add_argument("--expect-failure", metavar="REGEX", help="the build must stop with this in its log")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--out", required=True)
    p = sub.add_parser("compare")
    p.add_argument("--fd", nargs=2, required=True)
    p.add_argument("--fd-base", required=True)
    p.add_argument("--ffs-dir", required=True, help="the FFS files GenFds made for the first FD")
    p.add_argument("--ours", nargs="+", required=True)
    p.add_argument("--peim-guid", required=True)
    p.add_argument("--readme", required=True, help="the modules' README.md, whose TE sizes must be these")
    p = sub.add_parser("genfv")
    p.add_argument("--tree", required=True)
    p.add_argument("--ffs", required=True)
    p.add_argument("--work", required=True)
    p = sub.add_parser("ovmf")
    p.add_argument("--shape", choices=sorted(OVMF_SHAPES), default="ia32x64")
    p.add_argument("--snippets", help="comma-separated, of %s: those included instead of the shape's"
                   % ",".join(SNIPPETS))
    p.add_argument("--expect-failure", metavar="REGEX", help="the build must stop with this in its log")
    p.add_argument("--tree", required=True)
    p.add_argument("--modules", required=True)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--out", required=True)
    p = sub.add_parser("volumes")
    p.add_argument("--pei-fv", required=True)
    p.add_argument("--dxe-fv", required=True)
    p.add_argument("--pei-core-machine", choices=sorted(PE_MACHINES.values()), required=True)
    p.add_argument("--peim", required=True)
    p.add_argument("--peim-expected", choices=("present", "absent"), required=True)
    p.add_argument("--driver", required=True)
    p = sub.add_parser("boot")
    p.add_argument("--code", required=True)
    p.add_argument("--vars", required=True)
    p.add_argument("--peim", required=True)
    p.add_argument("--peim-expected", choices=("present", "absent"), default="present",
                   help="whether the PEI dispatcher loads our PEIM")
    p.add_argument("--driver", required=True)
    p.add_argument("--image", required=True, help="the driver's PE32+ image, for its ImageBase and SizeOfImage")
    p.add_argument("--work", required=True)
    p.add_argument("--timeout", type=int, default=240)
    args = ap.parse_args()
    return globals()["cmd_" + args.command](args)


if __name__ == "__main__":
    sys.exit(main())
