#!/usr/bin/python3
"""Runs two builds of FfsPackage on the same cases and compares, case by case,
the exit status, stdout, stderr and the bytes written (or that nothing was).
For a change to the packager that must not change what it does.

The cases:
  build   every FfsPackage command of the builds' own rules (the make
          recipes under each --build-dir: the deliverables and the test
          fixtures)
  ffs     every FfsPackage command that the ffs layer's tests run, recorded
          by a shim put in place of --test-dir's bin/FfsPackage for one run
          of "ctest -L ffs" (the shim is removed afterwards, whatever happens)
  ovmf    "insert" of both module files, of the driver alone and of the PEIM
          alone into every image of Debian's ovmf package
  tools   the tools layer's file-handling cases (tests/tools/file_handling.py)
          run once with each build: the same case outcomes

Each recorded command runs in a fresh folder per build, its --output turned
into a name in that folder (the same name for both builds, so messages
match), inputs made absolute. An output that is also an input is copied in
first; an output whose folder did not exist gets one that does not exist.

  compare_packager.py --old OLD --new NEW --test-dir build/test
                      --build-dir build --work DIR [--log RECORDED.jsonl] [--jobs N]
(--build-dir is searched below: build/ holds build/test/ too.)
Exit status 0 when every case agrees; the differing cases are printed.
"""
import argparse
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

OVMF_IMAGES = sorted(glob.glob("/usr/share/OVMF/*.fd") + glob.glob("/usr/share/ovmf/*.fd"))
SHIM = """#!/bin/sh
printf '%s\\n' "$(/usr/bin/python3 -c 'import json, os, sys; print(json.dumps({"cwd": os.getcwd(), "argv": sys.argv[1:]}))' "$@")" >> {log}
exec {real} "$@"
"""


def build_commands(build_dir):
    """FfsPackage's arguments and folder in every make recipe below build_dir."""
    cases = []
    for make in glob.glob(os.path.join(build_dir, "**", "build.make"), recursive=True):
        with open(make) as text:
            for line in text:
                if not line.startswith("\t") or "FfsPackage " not in line:
                    continue
                # make runs a recipe in the top folder of its build tree.
                cwd = os.path.dirname(os.path.abspath(make))
                while not os.path.isfile(os.path.join(cwd, "CMakeCache.txt")) and cwd != "/":
                    cwd = os.path.dirname(cwd)
                for part in line.strip().split("&&"):
                    words = shlex.split(part)
                    if words[:1] == ["cd"]:
                        cwd = os.path.join(cwd, words[1])
                    elif words and os.path.basename(words[0]) == "FfsPackage":
                        cases.append({"source": "build", "cwd": cwd, "argv": words[1:]})
    return cases


def record_ffs_layer(test_dir, log, jobs):
    tool = os.path.join(test_dir, "bin", "FfsPackage")
    real = tool + ".recorded"
    os.rename(tool, real)
    try:
        with open(tool, "w") as shim:
            shim.write(SHIM.replace("{log}", shlex.quote(log)).replace("{real}", shlex.quote(real)))
        os.chmod(tool, 0o755)
        result = subprocess.run(["ctest", "--test-dir", test_dir, "-L", "^ffs$", "-j", str(jobs)],
                                capture_output=True, text=True)
        lines = result.stdout.splitlines()
        summary = [index for index, line in enumerate(lines) if "tests passed" in line]
        print("\n".join(lines[summary[0]:]) if summary else result.stdout + result.stderr)
    finally:
        os.replace(real, tool)


def ovmf_commands(firmware):
    pei = os.path.join(firmware, "GpioPresetPei.ffs")
    dxe = os.path.join(firmware, "SetupAcpiPatchDxe.ffs")
    cases = []
    for image in OVMF_IMAGES:
        for inputs in ([pei, dxe], [dxe], [pei]):
            cases.append({"source": "ovmf", "cwd": "/",
                          "argv": ["insert", "--image", image, "--output", "/tmp/unused.fd"] + inputs})
    return cases


def localise(case, folder):
    """The case's arguments for a run in folder: its output a name there."""
    argv = list(case["argv"])
    absolute = argv[:1] + [os.path.join(case["cwd"], word) if os.path.exists(os.path.join(case["cwd"], word)) and
                           not word.startswith("-") else word for word in argv[1:]]
    output_index = None
    for index, word in enumerate(argv):
        if word == "--output" and index + 1 < len(argv):
            output_index = index + 1
        elif word.startswith("--output="):
            output_index = index
    if output_index is None:
        return absolute, None
    given = argv[output_index]
    prefix = "--output=" if given.startswith("--output=") else ""
    path = os.path.normpath(os.path.join(case["cwd"], given[len(prefix):]))
    if not os.path.isdir(os.path.dirname(path) or "."):
        name = os.path.join("no-such-folder", "out.bin")
    else:
        name = "out.bin"
        # An output that is an input too: both name the copy.
        for index, word in enumerate(absolute):
            if index != output_index and os.path.normpath(word) == path and os.path.isfile(path):
                shutil.copyfile(path, os.path.join(folder, name))
                absolute[index] = name
    absolute[output_index] = prefix + name
    return absolute, name


def run(tool, case, folder):
    os.makedirs(folder)
    argv, output = localise(case, folder)
    result = subprocess.run([tool] + argv, cwd=folder, capture_output=True)
    written = None
    if output is not None and os.path.isfile(os.path.join(folder, output)):
        with open(os.path.join(folder, output), "rb") as data:
            written = data.read()
    return {"status": result.returncode, "stdout": result.stdout, "stderr": result.stderr, "written": written}


def file_handling(tool, work, fixtures):
    script = os.path.join(os.path.dirname(__file__), "..", "tools", "file_handling.py")
    command = ["/usr/bin/python3", script, "--tool", "ffspackage", "--tool-path", tool, "--work", work]
    for name, path in fixtures.items():
        command += ["--fixture", "%s=%s" % (name, path)]
    result = subprocess.run(command, capture_output=True, text=True)
    # Outcome and case name of each line, without its time.
    return [re.sub(r" \([0-9.]+ s\)", "", line) for line in result.stdout.splitlines()], result.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--test-dir", required=True)
    parser.add_argument("--build-dir", action="append", default=[])
    parser.add_argument("--firmware", default="build/firmware")
    parser.add_argument("--work", required=True)
    parser.add_argument("--log", help="a recording of the ffs layer to use instead of a new one")
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    args.old, args.new = os.path.abspath(args.old), os.path.abspath(args.new)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    log = os.path.abspath(args.log) if args.log else os.path.join(work, "ffs-layer.jsonl")
    if not args.log:
        record_ffs_layer(os.path.abspath(args.test_dir), log, args.jobs)
    cases = []
    for build_dir in args.build_dir:
        cases += build_commands(build_dir)
    with open(log) as recorded:
        cases += [dict(json.loads(line), source="ffs") for line in recorded if line.strip()]
    cases += ovmf_commands(os.path.abspath(args.firmware))
    unique, seen = [], set()
    for case in cases:
        key = json.dumps([case["cwd"], case["argv"]])
        if key not in seen:
            seen.add(key)
            unique.append(case)

    counts, differing = {}, 0
    for number, case in enumerate(unique):
        old = run(args.old, case, os.path.join(work, str(number), "old"))
        new = run(args.new, case, os.path.join(work, str(number), "new"))
        kind = "%s exit %d%s" % (case["source"], old["status"], ", wrote" if old["written"] is not None else "")
        counts[kind] = counts.get(kind, 0) + 1
        fields = [field for field in ("status", "stdout", "stderr", "written") if old[field] != new[field]]
        if fields:
            differing += 1
            print("DIFFERS in %s: %s" % (", ".join(fields), shlex.join(case["argv"])))
            for field in fields[:3]:
                if field != "written":
                    print("  old %s: %r\n  new %s: %r" % (field, old[field], field, new[field]))
    for kind in sorted(counts):
        print("%5d  %s" % (counts[kind], kind))
    print("%d cases, %d differ" % (len(unique), differing))

    firmware = os.path.abspath(args.firmware)
    fixtures = {"pei_ffs": os.path.join(firmware, "GpioPresetPei.ffs"), "pei_te": os.path.join(firmware, "GpioPresetPei.te"),
                "dxe_ffs": os.path.join(firmware, "SetupAcpiPatchDxe.ffs"),
                "dxe_efi": os.path.join(firmware, "SetupAcpiPatchDxe.efi")}
    old_lines, old_status = file_handling(args.old, os.path.join(work, "file-handling-old"), fixtures)
    new_lines, new_status = file_handling(args.new, os.path.join(work, "file-handling-new"), fixtures)
    print("file handling: old %s, new %s" % (old_lines[-1] if old_lines else "nothing",
                                             new_lines[-1] if new_lines else "nothing"))
    same_handling = old_lines == new_lines and old_status == new_status == 0
    if not same_handling:
        for old_line, new_line in zip(old_lines, new_lines):
            if old_line != new_line:
                print("  old: %s\n  new: %s" % (old_line, new_line))
    return 0 if differing == 0 and same_handling else 1


if __name__ == "__main__":
    sys.exit(main())
