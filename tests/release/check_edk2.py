#!/usr/bin/python3
"""The binary-module INF files and the DSC/FDF snippets of the build's edk2/
folder, against the FFS files and the packager's inputs: every file they
name exists, and they carry the FFS file's GUID, type, version, PE image
(the one the FFS file carries, or for a TE the PE32 it was made from) and
dependency expression; no snippet spells an include directive in a comment;
README.md's sizes of the driver are the image's.
usage: check_edk2.py EDK2_DIR WORKSPACE_FOLDER VERSION
         --module NAME FFS PE_IMAGE GUID DEPEX_TERMS(comma-separated)..."""

import argparse
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ffs"))
from ffs_file import FILE_TYPES, FfsFile, decode_depex  # noqa: E402

MODULE_TYPES = {"PEIM": "PEIM", "DRIVER": "DXE_DRIVER"}
DEPEX_KINDS = {"PEIM": "PEI_DEPEX", "DXE_DRIVER": "DXE_DEPEX"}
FV_SNIPPETS = {"PEIM": "PeiFv.fdf.inc", "DXE_DRIVER": "DxeFv.fdf.inc"}


def sections(path):
    """{section header: [lines]} of an INF/DSC/FDF text, comments and blanks dropped."""
    result, current = {}, None
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
                result.setdefault(current, [])
            elif current is None:
                raise ValueError("%s: %r before any section" % (path, line))
            else:
                result[current].append(line)
    return result


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_module(args, name, ffs_path, image_path, guid, depex_terms, failures, inf_paths):
    def fail(text):
        failures.append("%s: %s" % (name, text))

    ffs = FfsFile(ffs_path)
    kind = FILE_TYPES.get(ffs.type)
    inf_path = os.path.join(args.edk2, name, name + ".inf")
    if not os.path.exists(inf_path):
        fail("no INF at " + inf_path)
        return
    inf = sections(inf_path)
    defines = dict(re.split(r"\s*=\s*", l, maxsplit=1) for l in inf.get("Defines", []))
    want = {"BASE_NAME": ffs.ui(), "FILE_GUID": ffs.guid, "MODULE_TYPE": MODULE_TYPES.get(kind),
            "VERSION_STRING": ffs.version()[1]}
    for key, value in want.items():
        if defines.get(key) != value:
            fail("INF %s is %r, the FFS file says %r" % (key, defines.get(key), value))
    if ffs.guid != guid.upper():
        fail("FFS GUID %s, the packager was given %s" % (ffs.guid, guid))
    if ffs.version()[1] != args.version:
        fail("FFS version %s, the project is %s" % (ffs.version()[1], args.version))

    binaries = [s for s in inf if s.startswith("Binaries.")]
    if len(binaries) != 1:
        fail("INF has %d [Binaries.<arch>] sections, want one" % len(binaries))
        return
    arch = binaries[0].split(".", 1)[1]
    entries = {}
    for line in inf[binaries[0]]:
        fields = line.split("|")
        entries[fields[0]] = fields[1]
        if not os.path.exists(os.path.join(args.edk2, name, fields[1])):
            fail("INF names %s, which is not in %s" % (fields[1], os.path.join(args.edk2, name)))
    module_type = defines.get("MODULE_TYPE")
    # GenFds takes a PE image and makes a TE section of it itself.
    section_kind = "TE" if ffs.sections and any(k == 0x12 for k, _ in ffs.sections) else "PE32"
    image_kind = "PE32"
    depex_kind = DEPEX_KINDS.get(module_type)
    if sorted(entries) != sorted([image_kind, depex_kind]):
        fail("INF [%s] lists %s, want %s and %s" % (binaries[0], sorted(entries), image_kind, depex_kind))
        return
    image = read(os.path.join(args.edk2, name, entries[image_kind]))
    if image != read(image_path) or section_kind == "PE32" and image != ffs.section("PE32"):
        fail("INF's %s is not byte for byte %s%s" % (entries[image_kind], image_path,
                                                    " and the FFS file's PE32 section" if section_kind == "PE32" else ""))
    body, terms = ffs.depex()
    depex = read(os.path.join(args.edk2, name, entries[depex_kind]))
    if depex != body:
        fail("INF's %s (%s) differs from the FFS depex section (%s)" % (entries[depex_kind], depex.hex(), body.hex()))
    given = [t.upper() for t in depex_terms.split(",")]
    if decode_depex(depex) != given or terms != given:
        fail("depex terms %s in the INF's file, %s in the FFS file; the packager was given %s"
             % (decode_depex(depex), terms, given))
    print("ok   %s: INF [%s] %s, %s %s, depex %s as in %s" % (name, binaries[0], module_type, image_kind,
                                                          entries[image_kind], " ".join(given),
                                                          os.path.basename(ffs_path)))
    inf_paths[name] = (args.workspace + "/%s/%s.inf" % (name, name), arch, module_type, kind, section_kind,
                       os.path.splitext(entries[image_kind])[1], depex_kind)


def check_snippets(args, inf_paths, failures):
    dsc = sections(os.path.join(args.edk2, "Components.dsc.inc"))
    rules = sections(os.path.join(args.edk2, "Rules.fdf.inc"))
    for name, (inf, arch, module_type, kind, section_kind, extension, depex_kind) in inf_paths.items():
        listed = [s for s, lines in dsc.items() if inf in lines]
        if listed != ["Components." + arch]:
            failures.append("%s: Components.dsc.inc lists %s in %s, want [Components.%s]" % (name, inf, listed, arch))
        fv = sections_free_lines(os.path.join(args.edk2, FV_SNIPPETS[module_type]))
        match = [re.fullmatch(r"INF\s+RuleOverride\s*=\s*(\w+)\s+(\S+)", l) for l in fv]
        rule_names = [m.group(1) for m in match if m and m.group(2) == inf]
        if len(rule_names) != 1:
            failures.append("%s: %s names %s %d times" % (name, FV_SNIPPETS[module_type], inf, len(rule_names)))
            continue
        rule = rules.get("Rule.%s.%s.%s" % (arch, module_type, rule_names[0]))
        # GenFds writes build number 0 whatever BUILD_NUM says: the rule claims none.
        want = ["FILE %s = $(NAMED_GUID) {" % kind, "%s %s |.depex" % (depex_kind, depex_kind),
                "%s %s |%s" % (section_kind, section_kind, extension), 'UI STRING="$(MODULE_NAME)"',
                'VERSION STRING="$(INF_VERSION)"', "}"]
        if rule != want:
            failures.append("%s: Rules.fdf.inc has no [Rule.%s.%s.%s] starting %s: %s"
                            % (name, arch, module_type, rule_names[0], want, rule))
        else:
            print("ok   %s: [Components.%s], %s, [Rule.%s.%s.%s]" % (name, arch, FV_SNIPPETS[module_type], arch,
                                                                   module_type, rule_names[0]))


def check_no_include_in_comments(args, failures):
    """The FDF parser takes "!include" even in a comment of an included file."""
    for name in ("Components.dsc.inc", "PeiFv.fdf.inc", "DxeFv.fdf.inc", "Rules.fdf.inc"):
        with open(os.path.join(args.edk2, name)) as f:
            spelled = [l.strip() for l in f if "#" in l and "!include" in l.split("#", 1)[1].lower()]
        if spelled:
            failures.append("%s: a comment spells an include directive: %s" % (name, spelled))
        else:
            print("ok   %s: no include directive in its comments" % name)


# README.md's sentence on the driver's size, as it is and at file alignment 0x1000.
README_DRIVER_SIZE = re.compile(r"would grow it from ([\d,]+) bytes to ([\d,]+) bytes")


def pe_sizes(image, alignment):
    """The PE image's size, and its size were its file alignment the one
    given: headers and each section's raw data rounded up to it."""
    pe, = struct.unpack_from("<I", image, 0x3C)
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    headers, = struct.unpack_from("<I", image, pe + 24 + 60)
    table = pe + 24 + optional_size
    raw = [struct.unpack_from("<I", image, table + 40 * i + 16)[0] for i in range(sections)]
    return len(image), sum(-(-size // alignment) * alignment for size in [headers] + raw)


def check_readme_sizes(args, inf_paths, failures):
    """The README's numbers for the driver are the image's."""
    with open(os.path.join(args.edk2, "README.md")) as f:
        found = README_DRIVER_SIZE.findall(" ".join(f.read().split()))
    drivers = [name for name, info in inf_paths.items() if info[2] == "DXE_DRIVER"]
    if len(found) != 1 or len(drivers) != 1:
        failures.append("README.md: %d sentences on the driver's size and %d drivers, 1 each expected"
                        % (len(found), len(drivers)))
        return
    shown = tuple(int(n.replace(",", "")) for n in found[0])
    actual = pe_sizes(read(os.path.join(args.edk2, drivers[0], drivers[0] + ".efi")), 0x1000)
    if shown != actual:
        failures.append("README.md gives %s.efi as %d bytes, %d at file alignment 0x1000; it is %d and %d"
                        % ((drivers[0],) + shown + actual))
    else:
        print("ok   README.md: %s.efi is %d bytes, %d at file alignment 0x1000" % ((drivers[0],) + actual))


def sections_free_lines(path):
    with open(path) as f:
        return [l.split("#", 1)[0].strip() for l in f if l.split("#", 1)[0].strip()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("edk2")
    ap.add_argument("workspace")
    ap.add_argument("version")
    ap.add_argument("--module", nargs=5, action="append", required=True,
                    metavar=("NAME", "FFS", "IMAGE", "GUID", "DEPEX"))
    args = ap.parse_args()
    failures, inf_paths = [], {}
    for module in args.module:
        check_module(args, *module, failures, inf_paths)
    check_snippets(args, inf_paths, failures)
    check_readme_sizes(args, inf_paths, failures)
    check_no_include_in_comments(args, failures)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
