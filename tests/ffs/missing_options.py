#!/usr/bin/python3
"""FfsPackage's command lines with a required option left out, and with the
output in a folder that does not exist, command by command.

Each command has one complete command line, which must succeed. Each option
of it that the help's synopsis gives without brackets is left out in turn
(every occurrence, with its value): the tool must then exit 2, print nothing
on stdout, say exactly "missing --X" with the hint on stderr, and write
nothing. The options left out must be the ones this table expects, so the
help and the tool cannot drift apart unseen. With its output in a missing
folder, every command must say the same: that it cannot create that path.

  missing_options.py --tool FFSPACKAGE --pei-te TE --dxe-efi EFI --pei-ffs FFS
                     --dxe-ffs FFS --image IMAGE --work DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

GUID = "3F1E2D4C-5B6A-4789-9ABC-DEF012345678"
# The options each command cannot run without.
REQUIRED = {
    "file": ["--type", "--guid", "--depex", "--ui", "--version-string", "--output"],
    "volume": ["--block-size", "--output"],
    "rebase": ["--te-header-address", "--output"],
    "insert": ["--image", "--output"],
    "depex": ["--output"],
}


def complete_lines(args, output):
    return {
        "file": ["file", "--type", "peim", "--guid", GUID, "--te", args.pei_te, "--depex", "TRUE", "--ui", "Case",
                 "--version-string", "1.0", "--output", output],
        "volume": ["volume", "--block-size", "0x1000", "--output", output, args.pei_ffs],
        "rebase": ["rebase", "--te-header-address", "0xFFE10044", "--output", output, args.pei_ffs],
        "insert": ["insert", "--image", args.image, "--output", output, args.pei_ffs, args.dxe_ffs],
        "depex": ["depex", "--output", output, args.pei_ffs],
    }


def required_in_help(tool):
    """command -> the options of its synopsis outside brackets and groups."""
    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    synopsis = help_text.split("\n\n")[0]
    commands = {}
    for usage in re.split(r"\n\s*(?:usage:\s*)?(?=FfsPackage )", "\n" + synopsis.replace("usage: ", "")):
        words = usage.split()
        if len(words) < 2:
            continue
        outside = re.sub(r"\[[^\]]*\]|\([^)]*\)", " ", " ".join(words[2:]))
        commands[words[1]] = sorted(set(re.findall(r"--[a-z0-9-]+", outside)))
    return commands


def without(line, option):
    kept, skip = [], False
    for word in line:
        if skip:
            skip = False
        elif word == option:
            skip = True
        else:
            kept.append(word)
    return kept


def run(tool, line):
    return subprocess.run([tool] + line, capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tool", "--pei-te", "--dxe-efi", "--pei-ffs", "--dxe-ffs", "--image", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = []

    in_help = required_in_help(args.tool)
    for command, options in REQUIRED.items():
        if in_help.get(command) != sorted(options):
            failures.append("%s: the help's synopsis requires %s, this table %s" %
                            (command, in_help.get(command), sorted(options)))

    for command, options in REQUIRED.items():
        output = os.path.join(args.work, command + ".out")
        line = complete_lines(args, output)[command]
        result = run(args.tool, line)
        if result.returncode != 0 or not os.path.isfile(output):
            failures.append("%s: the complete line fails (exit %d): %s" % (command, result.returncode, result.stderr))
        for option in options:
            if os.path.exists(output):
                os.remove(output)
            result = run(args.tool, without(line, option))
            expected = "FfsPackage: error: missing %s (see FfsPackage --help)\n" % option
            if (result.returncode, result.stdout, result.stderr) != (2, "", expected) or os.path.exists(output):
                failures.append("%s without %s: exit %d, stdout %r, stderr %r, output %s" %
                                (command, option, result.returncode, result.stdout, result.stderr,
                                 "written" if os.path.exists(output) else "absent"))
            else:
                print("ok   %s without %s" % (command, option))

        missing = os.path.join(args.work, "no-such-folder", command + ".out")
        result = run(args.tool, complete_lines(args, missing)[command])
        expected = "FfsPackage: error: cannot create %s: No such file or directory\n" % missing
        if (result.returncode, result.stdout, result.stderr) != (2, "", expected):
            failures.append("%s into a missing folder: exit %d, stderr %r" % (command, result.returncode, result.stderr))
        else:
            print("ok   %s into a missing folder" % command)

    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
