#!/usr/bin/python3
"""Every host tool answers --version with its name and the project version,
and every FFS file's version section carries that version.
usage: check_versions.py VERSION BUILD_NUMBER --tool PATH... --ffs PATH..."""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ffs"))
from ffs_file import FfsFile  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("version")
    ap.add_argument("build_number", type=int)
    ap.add_argument("--tool", action="append", default=[])
    ap.add_argument("--ffs", action="append", default=[])
    args = ap.parse_args()
    failures = []
    for tool in args.tool:
        name = os.path.basename(tool)
        run = subprocess.run([tool, "--version"], capture_output=True, text=True)
        want = "%s %s\n" % (name, args.version)
        if run.returncode != 0 or run.stdout != want or run.stderr:
            failures.append("%s --version: exit %d, stdout %r, stderr %r; want exit 0, stdout %r, no stderr"
                            % (name, run.returncode, run.stdout, run.stderr, want))
        else:
            print("ok   %s --version: %s" % (name, run.stdout.strip()))
    for path in args.ffs:
        build, text = FfsFile(path).version()
        if (build, text) != (args.build_number, args.version):
            failures.append("%s: version section says %r build %d, want %r build %d"
                            % (path, text, build, args.version, args.build_number))
        else:
            print("ok   %s: version section %s, build %d" % (os.path.basename(path), text, build))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
