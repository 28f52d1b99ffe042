#!/usr/bin/python3
"""Runs the sessions of README.md's first sections as a reader would, in a
checkout whose build/ is a release tree configured afresh (so the demo's
images are built for it alone), and compares what each command prints with
what the README shows ("..." stands for any lines, "…" within a line for any
text: a time, an address).
usage: check_demo.py --source DIR --readme README.md --work DIR"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "release"))
from check_doc_example import commands, matches  # noqa: E402  one reader of a README's sessions

# The sections whose sessions run, each up to the heading after it.
SECTIONS = [("## One case, for a first look", "## The two boots by hand"),
            ("## The two boots by hand", "## The flow")]


def reader_checkout(source, work):
    """A checkout as the reader has it: the source's files, and build/ a
    release tree configured afresh."""
    checkout = os.path.join(work, "checkout")
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(checkout)
    for name in os.listdir(source):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(source, name), os.path.join(checkout, name))
    tree = os.path.join(work, "release")
    configure = subprocess.run(["cmake", "--preset", "release", "-B", tree], cwd=source,
                               capture_output=True, text=True)
    if configure.returncode:
        sys.exit("FAIL configuring a release tree:\n" + configure.stdout + configure.stderr)
    os.symlink(tree, os.path.join(checkout, "build"))
    return checkout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--readme", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    steps = [step for start, end in SECTIONS for step in commands(args.readme, start, end)]
    if not any(command.endswith("--target ovmf-demo") for command, _ in steps):
        print("FAIL %s shows no run of the ovmf-demo target" % args.readme)
        return 1
    checkout = reader_checkout(args.source, args.work)
    failures = 0
    for command, expected in steps:
        run = subprocess.run(["bash", "-c", command], cwd=checkout, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        printed = [line.rstrip() for line in run.stdout.splitlines()]
        if run.returncode == 0 and matches(expected, printed):
            print("ok   $ " + command)
            continue
        failures += 1
        print("FAIL $ %s\n  exit %d; the README shows:\n    %s\n  the command printed:\n    %s"
              % (command, run.returncode, "\n    ".join(expected), "\n    ".join(printed)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
