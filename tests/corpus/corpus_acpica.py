#!/usr/bin/python3
"""ACPICA judges what the driver did to each corpus table with USBC spliced on.

For every table of this shard (tables whose manifest index % shards == shard),
one splice: a root-scope Name or one in Scope (\\_TZ), the placement, the
encoding and the option rotating from table to table. corpus-patch writes the spliced table
(before) and the table as the driver's ReadyToBoot left it (after). Then:

- acpiexec (namespace load only, -di: the tables' _INI methods poll hardware
  that is not there and hit the loop timeout) evaluates the Name's path in
  both: before gives the value the splice holds, after gives the option;
- acpiexec's and iasl -d's error and warning lines of after are the ones of
  before (real tables have their own; acpica_problem_lines.txt says which
  lines those are);
- the disassemblies of before and after differ only on the Name line and the
  Checksum line of the header comment.

Where ACPICA shows that the table declares a USBC Name of its own whose data
is no integer, and that one comes first, the driver must leave it alone:
after equals before. Standard library only; exits 1 with a line per fault.
"""

import argparse
import collections
import concurrent.futures
import difflib
import os
import re
import subprocess
import sys

from corpus_integrity import read_manifest

ENCODINGS = ["ZeroOp", "OneOp", "BytePrefix", "WordPrefix", "DWordPrefix", "QWordPrefix"]
PREFIXED_OPTIONS = [0x00, 0x01, 0x7F, 0x80, 0xFF]
ADDRESS = re.compile(r"0x[0-9a-fA-F]{8,}")
# Where a table holds invalid name characters, iasl -d repairs them to '*'
# and does not do so the same way twice (External (P**T ...), then (P***...)).
IASL_REPAIRED = re.compile(r"Invalid character\(s\) in name .*repaired|^\s*External \([^)]*\*")
WORKERS = 6  # acpiexec mostly sleeps; iasl -d is the CPU work


def read_problem_lines(path=os.path.join(os.path.dirname(os.path.abspath(__file__)), "acpica_problem_lines.txt")):
    """The problem pattern (searched for in a line) and the allowed pattern (a
    whole line let through) of ACPICA's output, as the file holds them."""
    patterns = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line or line.startswith("#"):
                continue
            key, space, pattern = line.partition(" ")
            if key not in ("problem", "allowed") or not space or key in patterns:
                raise ValueError('%s: "%s" is not the one problem or the one allowed pattern' % (path, line))
            patterns[key] = re.compile(pattern)
    if len(patterns) != 2:
        raise ValueError("%s: a problem and an allowed pattern needed" % path)
    return patterns["problem"], patterns["allowed"]


PROBLEM, ALLOWED = read_problem_lines()


def read_splices(folder):
    splices = {}
    with open(os.path.join(folder, "splices.tsv"), encoding="utf-8") as f:
        for line in f:
            stem, path, scope, value, encoding = line.rstrip("\n").split("\t")
            initial = {"Zero": 0, "One": 1}.get(value)
            splices[(scope != "", encoding)] = {
                "stem": stem, "path": path, "encoding": encoding,
                "initial": int(value, 0) if initial is None else initial,
                "aml": os.path.join(folder, stem + ".aml")}
    return splices


def run(cmd, cwd=None):
    proc = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", timeout=300)
    return proc.returncode, proc.stdout


def problems(text):
    """ACPICA's fault lines in text, sorted, addresses masked."""
    return sorted(ADDRESS.sub("0xADDR", l.strip()) for l in text.splitlines()
                  if PROBLEM.search(l) and not ALLOWED.fullmatch(l) and not IASL_REPAIRED.search(l))


ACPIEXEC_RERUNS = 2


def acpiexec(args, aml, path):
    """The Integer value acpiexec gives path (None if none), and its problem lines."""
    _, out = run([args.acpiexec, "-di", "-b", "evaluate " + path, aml])
    m = re.search(r"Evaluation of \S+ returned object.*\n\s*\[Integer\] = ([0-9A-Fa-f]+)", out)
    # The evaluation's own status line names the path; only load and evaluation faults count.
    return (int(m.group(1), 16) if m else None), problems(out), out


def disassemble(args, aml):
    """iasl -d's text of the table (its header comment's file line and date left out) and its problem lines."""
    folder, name = os.path.split(aml)
    _, out = run([args.iasl, "-d", name], cwd=folder)
    dsl = os.path.join(folder, os.path.splitext(name)[0] + ".dsl")
    text = open(dsl, encoding="latin-1").read() if os.path.exists(dsl) else ""
    lines = [l for l in text.splitlines() if not l.startswith(" * Disassembly of ") and not IASL_REPAIRED.search(l)]
    return lines, problems(out) + problems("\n".join(l for l in lines if l.lstrip().startswith("*")))


def disassembly_changes(before_dsl, after_dsl):
    """The lines that differ between two disassemblies, and those of them that
    are neither a Name (USBC, ...) line nor the header comment's Checksum."""
    changed = [l for l in difflib.unified_diff(before_dsl, after_dsl, lineterm="", n=0)
               if l[:1] in "+-" and not l.startswith(("+++", "---"))]
    allowed = re.compile(r"[+-]\s*(Name \(USBC, .*\)|\*\s+Checksum\s+0x[0-9A-F]{2})\s*$")
    return changed, [l for l in changed if not allowed.match(l)]


def plan(index, splices):
    """The (splice, option) for the table at this manifest index: placement,
    encoding and option rotate so that each pair is judged on many tables.
    CorpusTests compares the bytes of every splice on every table."""
    splice = splices[(index % 2 == 1, ENCODINGS[(index // 2) % len(ENCODINGS)])]
    if splice["encoding"] in ("ZeroOp", "OneOp"):
        option = 1 - splice["initial"]
    else:
        option = PREFIXED_OPTIONS[(index // 12) % len(PREFIXED_OPTIONS)]
    return splice, option


def judge(args, hwid, splice, option):
    """Every fault ACPICA shows in this variant; empty when it holds."""
    name = "%s_%s_%02X" % (hwid, splice["stem"], option)
    label = "%s + %s, option 0x%02X" % (hwid, splice["stem"], option)
    before_dir = os.path.join(args.work, "before")
    after_dir = os.path.join(args.work, "after")
    before, after = os.path.join(before_dir, name + ".aml"), os.path.join(after_dir, name + ".aml")
    code, out = run([args.patch, os.path.join(args.tables, hwid + ".dat"), splice["aml"], str(option), before, after])
    if code != 0:
        return ["%s: corpus-patch failed: %s" % (label, out.strip())]
    with open(before, "rb") as f:
        before_bytes = f.read()
    with open(after, "rb") as f:
        after_bytes = f.read()

    faults = []
    before_dsl, before_dsl_problems = disassemble(args, before)
    after_dsl, after_dsl_problems = disassemble(args, after)
    declarations = [l.strip() for l in before_dsl if re.match(r"\s*Name \(USBC, ", l)]
    own = declarations[0] if len(declarations) > 1 else None
    own_refused = own is not None and not re.match(r"Name \(USBC, (Zero|One|0x[0-9A-F]+)\)$", own)

    # Revision 1 tables hold 32-bit integers: ACPICA cuts a QWord constant down.
    width_mask = 0xFFFFFFFF if before_bytes[8] < 2 else 0xFFFFFFFFFFFFFFFF
    want_before = splice["initial"] & width_mask
    walk_refused = hwid in args.refused_tables
    want_after = want_before if own_refused or walk_refused else option
    value_before, before_problems, before_out = acpiexec(args, before, splice["path"])
    value_after, after_problems, after_out = acpiexec(args, after, splice["path"])
    if value_before != want_before:
        faults.append("%s: acpiexec reads %s in the spliced table, expected 0x%X:\n%s"
                      % (label, splice["path"], want_before, before_out[-2000:]))
    if value_after != want_after:
        faults.append("%s: acpiexec reads %s = %s after ReadyToBoot, expected 0x%X"
                      % (label, splice["path"], "nothing" if value_after is None else "0x%X" % value_after,
                         want_after))
    if any("USBC" in p or "checksum" in p for p in before_problems):
        faults.append("%s: acpiexec objects to the spliced table: %s"
                      % (label, [p for p in before_problems if "USBC" in p or "checksum" in p]))
    new_problems = list((collections.Counter(after_problems) - collections.Counter(before_problems)).elements())
    # acpiexec on a loaded machine was seen to print one of a table's own load
    # errors in one run and not in the next: only what both tables show again
    # and again counts as new.
    for _ in range(ACPIEXEC_RERUNS):
        if not new_problems:
            break
        _, before_problems, _ = acpiexec(args, before, splice["path"])
        _, after_problems, _ = acpiexec(args, after, splice["path"])
        new_problems = list((collections.Counter(after_problems) - collections.Counter(before_problems)).elements())
    if new_problems:
        faults.append("%s: acpiexec reports after ReadyToBoot what it did not before: %s" % (label, new_problems))
    new_dsl_problems = list((collections.Counter(after_dsl_problems)
                             - collections.Counter(before_dsl_problems)).elements())
    if new_dsl_problems:
        faults.append("%s: iasl -d reports after ReadyToBoot what it did not before: %s" % (label, new_dsl_problems))

    changed, unexpected = disassembly_changes(before_dsl, after_dsl)
    if walk_refused and after_bytes != before_bytes:
        faults.append("%s: the driver's walk refuses this table, yet the driver changed it" % label)
    if own_refused and after_bytes != before_bytes:
        faults.append("%s: the table's own %s comes first and is no integer, yet the driver changed the table"
                      % (label, own))
    if unexpected:
        faults.append("%s: iasl -d shows other lines changed: %s" % (label, unexpected[:10]))
    if not own_refused and not walk_refused and not any(l.startswith("+") and "Name (USBC" in l for l in changed) \
            and want_after != want_before:
        faults.append("%s: iasl -d shows no changed Name (USBC, ...) line" % label)
    if not faults:
        for aml in (before, after):
            os.remove(aml)
            os.remove(os.path.splitext(aml)[0] + ".dsl")
    return faults


def read_refused(path):
    """refused.tsv: the tables whose code the driver's walk refuses."""
    with open(path) as f:
        return {line.split("\t")[0] for line in f if line.strip() and not line.startswith("#")}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--patch", "--iasl", "--acpiexec", "--tables", "--manifest", "--splices", "--work", "--refused"):
        ap.add_argument(option, required=True)
    ap.add_argument("--shard", type=int, default=0)
    ap.add_argument("--shards", type=int, default=1)
    args = ap.parse_args()
    for sub in ("before", "after"):
        os.makedirs(os.path.join(args.work, sub), exist_ok=True)
    splices = read_splices(args.splices)
    args.refused_tables = read_refused(args.refused)
    hwids = [os.path.splitext(name)[0] for name in read_manifest(args.manifest)]
    tables = [(i, h) for i, h in enumerate(hwids) if i % args.shards == args.shard]
    jobs = [(h,) + plan(i, splices) for i, h in tables]
    faults = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        for result in pool.map(lambda job: judge(args, *job), jobs):
            faults += result
    for f in faults:
        print(f)
    print("%d tables, %d variants judged by ACPICA, %d faults" % (len(tables), len(jobs), len(faults)))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
