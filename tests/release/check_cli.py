#!/usr/bin/python3
"""The command-line style every host tool shares, one row per tool and case:
--help on stdout with exit 0; a usage error as one stderr line naming the
problem with the hint to --help, exit 2; success saying what was written and
how large; numbers given in hex coming back in hex.
usage: check_cli.py --work DIR --teimage PATH --ffspackage PATH --preflight PATH
                    --pe32 FILE --peim-ffs FILE --dsdt FILE"""

import argparse
import os
import re
import shutil
import subprocess
import sys

# tool, case, arguments, exit status, stdout regex, stderr regex ({name}: a path, escaped).
# A row whose stdout says "wrote PATH (N bytes)" is also checked against the file's size.
CASES = [
    ("teimage", "help", ["--help"], 0, r"usage: TeImage INPUT\.pe32 OUTPUT\.te\n(.*\n)+", r""),
    ("teimage", "help_short", ["-h"], 0, r"usage: TeImage INPUT\.pe32 OUTPUT\.te\n(.*\n)+", r""),
    ("teimage", "bad_option", ["--bogus", "{pe32}", "{out}"], 2, r"",
     r"TeImage: error: unknown option --bogus; usage: TeImage INPUT\.pe32 OUTPUT\.te \(see TeImage --help\)\n"),
    ("teimage", "missing_argument", ["{pe32}"], 2, r"",
     r"TeImage: error: 1 file\(s\) given, 2 needed; usage: TeImage INPUT\.pe32 OUTPUT\.te \(see TeImage --help\)\n"),
    ("teimage", "success", ["{pe32}", "{out}"], 0, r"wrote {out} \((\d+) bytes\), TE image of {pe32}\n", r""),

    ("ffspackage", "help", ["--help"], 0, r"usage: FfsPackage file (.*\n)+", r""),
    ("ffspackage", "help_after_command", ["rebase", "--help"], 0, r"usage: FfsPackage file (.*\n)+", r""),
    ("ffspackage", "no_command", [], 2, r"",
     r"FfsPackage: error: no command given; usage: FfsPackage file\|volume\|rebase\|insert\|depex OPTIONS "
     r"\(see FfsPackage --help\)\n"),
    ("ffspackage", "bad_option", ["rebase", "--bogus", "1", "{ffs}"], 2, r"",
     r"FfsPackage: error: unknown option --bogus \(see FfsPackage --help\)\n"),
    ("ffspackage", "missing_argument", ["rebase", "--te-header-address", "0xFFE10044", "{ffs}"], 2, r"",
     r"FfsPackage: error: missing --output \(see FfsPackage --help\)\n"),
    ("ffspackage", "missing_value", ["rebase", "--output", "{out}", "{ffs}", "--te-header-address"], 2, r"",
     r"FfsPackage: error: [^\n]*--te-header-address[^\n]* \(see FfsPackage --help\)\n"),
    ("ffspackage", "success", ["rebase", "--te-header-address", "0xFFE10044", "--output", "{out}", "{ffs}"], 0,
     r"wrote {out} \((\d+) bytes\), {ffs} rebased for its TE header at 0xFFE10044\n", r""),
    ("ffspackage", "hex_address_refused_in_hex",
     ["rebase", "--te-header-address", "0xFFE10046", "--output", "{out}", "{ffs}"], 2, r"",
     r"FfsPackage: error: {ffs}: TE image section 1 would start at 0xFFE10[0-9A-F]{{3}}, not on a 4-byte boundary\n"),

    ("preflight", "help", ["--help"], 0, r"usage: usbc-preflight DSDT\.aml (.*\n)+", r""),
    ("preflight", "bad_option", ["{dsdt}", "--bogus"], 2, r"",
     r"usbc-preflight: error: unknown option --bogus \(see usbc-preflight --help\)\n"),
    ("preflight", "missing_argument", ["--value", "1"], 2, r"",
     r"usbc-preflight: error: no DSDT file given \(see usbc-preflight --help\)\n"),
    ("preflight", "success", ["{dsdt}", "--value", "1", "--write", "{out}"], 0,
     r"(.*\n)*written: +{out} \(the patched table\)\n", r""),
]


def main():
    ap = argparse.ArgumentParser()
    for name in ("work", "teimage", "ffspackage", "preflight", "pe32", "peim_ffs", "dsdt"):
        ap.add_argument("--" + name.replace("_", "-"), required=True)
    args = ap.parse_args()
    tools = {"teimage": args.teimage, "ffspackage": args.ffspackage, "preflight": args.preflight}
    failures = 0
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    for tool, case, arguments, status, stdout, stderr in CASES:
        out = os.path.join(args.work, "%s-%s.out" % (tool, case))
        names = {"pe32": args.pe32, "ffs": args.peim_ffs, "dsdt": args.dsdt, "out": out}
        run = subprocess.run([tools[tool]] + [a.format(**names) for a in arguments], capture_output=True, text=True)
        escaped = {k: re.escape(v) for k, v in names.items()}
        problems = []
        if run.returncode != status:
            problems.append("exit %d, not %d" % (run.returncode, status))
        wrote = re.fullmatch(stdout.format(**escaped), run.stdout)
        if not wrote:
            problems.append("stdout %r does not match %r" % (run.stdout[:300], stdout))
        if not re.fullmatch(stderr.format(**escaped), run.stderr):
            problems.append("stderr %r does not match %r" % (run.stderr, stderr))
        if status != 0 and os.path.exists(out):
            problems.append("a refusal wrote " + out)
        if wrote and "wrote" in stdout and int(wrote.group(1)) != os.path.getsize(out):
            problems.append("says %s bytes, wrote %d" % (wrote.group(1), os.path.getsize(out)))
        print("%s %s %s%s" % ("FAIL" if problems else "ok  ", tool, case, ": " + "; ".join(problems) if problems else ""))
        failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
