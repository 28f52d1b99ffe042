#!/usr/bin/python3
"""ACPICA loads every table of the benchmark's adversarial set as planned.

For each table of the list that AdversarialTables wrote, acpiexec (load only)
must report exactly the objects the generator counted ("Namespace contains N
objects", the predefined ones included), print an error line for no term but
the ones the generator made for the loader to refuse (each an AE_NOT_FOUND of
a name lookup), and evaluate \\USBC to the Name's 0x5A. So each table is valid
AML whose objects all exist as the chains and depths were planned for. A
table without such terms must also be ASL: iasl -d disassembles it and iasl
compiles the disassembly without an error (the disassembler refuses a table
whose lookups fail). Standard library only; exits 1 with a line per fault.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

USBC_VALUE = 0x5A
WORKERS = 4  # acpiexec idles a second on exit
COUNT = re.compile(r"Namespace contains (\d+) \(0x[0-9A-F]+\) objects")
VALUE = re.compile(r"\[Integer\] = ([0-9A-Fa-f]+)")
ERROR = re.compile(r"ACPI Error|Firmware Error|ACPI Warning|Firmware Warning|ACPI Exception")
# acpiexec was seen to break this line in two after the comma, once in some
# 16,000 lines, on a loaded machine: the count reads across the break.
REFUSED = re.compile(r"ACPI Error: AE_NOT_FOUND,\s+During name lookup/catalog")


def read_list(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not lines or lines[0].split("\t")[:3] != ["name", "objects", "skipped"]:
        raise ValueError("%s: not the list that AdversarialTables writes" % path)
    return [line.split("\t") for line in lines[1:]]


def run(cmd, cwd=None):
    proc = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace", timeout=300)
    return proc.returncode, proc.stdout


def recompile(iasl, name, table):
    """Faults of iasl -d on table and of iasl on the disassembly."""
    with tempfile.TemporaryDirectory() as work:
        status, out = run([iasl, "-d", "-p", os.path.join(work, name), table])
        source = os.path.join(work, name + ".dsl")
        if status != 0 or not os.path.exists(source) or os.path.getsize(source) == 0:
            return ["%s: iasl -d does not disassemble it: %s" % (name, out.strip().splitlines()[-1:])]
        status, out = run([iasl, "-p", os.path.join(work, name + "-again"), source])
        if status != 0:
            errors = [line for line in out.splitlines() if line.startswith("Error")]
            return ["%s: iasl does not compile its disassembly: %s" % (name, errors[:1] or out.strip()[-200:])]
    return []


def judge(args, folder, entry):
    name, objects, skipped = entry[0], int(entry[1]), int(entry[2])
    table = os.path.join(folder, name + ".dat")
    _, out = run([args.acpiexec, "-di", "-b", "evaluate \\USBC", table])
    faults = []
    count = COUNT.search(out)
    if count is None or int(count.group(1)) != objects:
        faults.append("%s: acpiexec counts %s objects, the generator %d"
                      % (name, count.group(1) if count else "no", objects))
    refused = len(REFUSED.findall(out))
    errors = [line for line in out.splitlines() if ERROR.search(line)]
    if refused != skipped:
        faults.append("%s: the loader refused %d terms, the generator made %d to be refused" % (name, refused, skipped))
    if skipped == 0 and errors:
        faults.append("%s: acpiexec reports %d problems, the first: %s" % (name, len(errors), errors[0]))
    value = VALUE.search(out)
    if value is None or int(value.group(1), 16) != USBC_VALUE:
        faults.append("%s: \\USBC evaluates to %s, not 0x%X" % (name, value.group(1) if value else "nothing", USBC_VALUE))
    if skipped == 0:
        faults += recompile(args.iasl, name, table)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--acpiexec", required=True)
    parser.add_argument("--iasl", required=True)
    parser.add_argument("--list", required=True, help="adversarial.tsv; the tables lie beside it")
    args = parser.parse_args()
    entries = read_list(args.list)
    folder = os.path.dirname(os.path.abspath(args.list))
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(lambda entry: judge(args, folder, entry), entries))
    faults = [fault for result in results for fault in result]
    for fault in faults:
        print(fault)
    print("%d tables, %d faults" % (len(entries), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
