#!/usr/bin/python3
"""usbc-preflight on a firmware image that the EDK II build made.

Builds acpi/PfmAcpi.dsc (an ACPI tables module compiled from ASL, its DXE
volume LZMA-compressed inside the flash device's volume) in the unpacked
tree, then runs the tool on the FD as an integrator would, and checks
through --json that it finds the DSDT the build compiled, where it lies, and
what the driver would write; and that --write on the image is refused.

Standard library only; it writes under the tree and --out.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

PACKAGE = "PfmAcpi"
DSDT_PATH = "\\_SB.PCI0.XHC.USBC"


def log(text):
    print(text, flush=True)


def build(tree, platform, jobs, out):
    """Copies the platform into the tree and builds it; the FD's path, or None."""
    target = os.path.join(tree, PACKAGE)
    if os.path.exists(target):
        shutil.rmtree(target)
    shutil.copytree(platform, target)
    build_dir = os.path.join(tree, "Build", PACKAGE)
    if os.path.exists(build_dir):
        shutil.rmtree(build_dir)
    os.makedirs(out, exist_ok=True)
    log_path = os.path.join(out, "build.log")
    command = ("export WORKSPACE=%s EDK_TOOLS_PATH=%s/BaseTools CONF_PATH=%s/Conf PYTHON_COMMAND=/usr/bin/python3; "
               "unset PACKAGES_PATH; . ./edksetup.sh BaseTools >/dev/null && "
               "build -p %s/%s.dsc -a X64 -t GCC -b DEBUG -n %d" % (tree, tree, tree, PACKAGE, PACKAGE, jobs))
    start = time.monotonic()
    with open(log_path, "w") as f:
        status = subprocess.run(["bash", "-c", command], cwd=tree, stdout=f, stderr=subprocess.STDOUT).returncode
    log("build exit %d after %.0f s: %s" % (status, time.monotonic() - start, log_path))
    if status:
        with open(log_path, errors="replace") as f:
            print("".join(f.readlines()[-40:]))
        return None, None
    fd = os.path.join(out, "PfmAcpi.fd")
    shutil.copyfile(os.path.join(build_dir, "DEBUG_GCC", "FV", "PFMACPI.fd"), fd)
    compiled = None
    for root, _, files in os.walk(os.path.join(build_dir, "DEBUG_GCC", "X64")):
        if "Dsdt.aml" in files and compiled is None:
            compiled = os.path.join(root, "Dsdt.aml")
    return fd, compiled


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tree", required=True)
    ap.add_argument("--platform", required=True, help="the folder of PfmAcpi.dsc")
    ap.add_argument("--tool", required=True, help="usbc-preflight")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    fd, compiled = build(os.path.abspath(args.tree), os.path.abspath(args.platform), args.jobs, os.path.abspath(args.out))
    if fd is None:
        return 1
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)

    check(compiled is not None, "the build left no Dsdt.aml under Build/%s" % PACKAGE)
    run = subprocess.run([args.tool, fd, "--value", "1", "--json"], capture_output=True, text=True)
    check(run.returncode == 0, "exit %d for an image whose DSDT the driver updates: %s" % (run.returncode, run.stderr))
    report = json.loads(run.stdout) if run.returncode in (0, 1) else {"dsdts": []}
    dsdts = report["dsdts"]
    check(len(dsdts) == 1, "%d DSDTs found, 1 expected (the file holds a DSDT and an SSDT)" % len(dsdts))
    if dsdts and compiled:
        found = dsdts[0]
        with open(compiled, "rb") as f:
            aml = f.read()
        check(found["table"]["length"] == len(aml), "table length %d, iasl's Dsdt.aml %d bytes"
              % (found["table"]["length"], len(aml)))
        check(found["table"]["oem_table_id"] == "PFMACPI", "OEM table ID %r" % found["table"]["oem_table_id"])
        where = found["location"]
        check(where["file"] == "7C04A583-9E3E-4F1C-AD65-E05268D0B4D1", "file %s" % where["file"])
        check("LZMA" not in where["section"] and "5A1C7E93-2B64-4D0F-8E37-C1A9F40B6D25" in where["volume"],
              "the DXE volume lies in the FV_IMAGE file: %s" % where)
        declaration = found["declaration"]
        check(declaration.get("path") == DSDT_PATH and declaration.get("value") == 5,
              "declaration %s" % declaration)
        check(found["driver"]["updates"] and found["driver"]["write"]["bytes"] == [1],
              "driver %s" % found["driver"])
        offset = found["driver"]["write"]["offset"] if found["driver"]["updates"] else -1
        check(0 <= offset < len(aml) and aml[offset] == 5, "the write lands on the constant 5 of iasl's table")
        readers = {r for read in found["reads"] for r in read["readers"] if read["object"] == DSDT_PATH}
        check(readers == {"\\_SB.PCI0.XHC._STA"}, "methods read as the declaration: %s" % sorted(readers))
        log(subprocess.run([args.tool, fd, "--value", "1"], capture_output=True, text=True).stdout)
    refused = subprocess.run([args.tool, fd, "--value", "1", "--write", os.path.join(args.out, "patched.aml")],
                             capture_output=True, text=True)
    check(refused.returncode == 2 and "does not repack images" in refused.stderr and refused.stdout == ""
          and not os.path.exists(os.path.join(args.out, "patched.aml")),
          "--write on an image: exit %d, %r" % (refused.returncode, refused.stderr))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
