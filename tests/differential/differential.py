#!/usr/bin/python3
"""The driver's walk against ACPICA's loader on generated tables.

Generates COUNT tables from SEED (aml_tables.py), runs them all through the
driver's code in one process (differential-driver) and each through
acpiexec (namespace load, -di), then judges each table into one class
(README.md, "Classes"):

  agree            the driver writes the marker of ACPICA's first USBC Integer
                   among the Names it may take, or writes nothing and ACPICA
                   has none;
  apart-uncertain  ACPICA's first such USBC stands where the loader's error
                   recovery, a module-level block with a non-literal predicate,
                   a Package or a method decides: only the rule below is held;
  apart-left-alone ACPICA has a USBC, the driver writes nothing, and the table
                   holds a USBC Name in a Package or after an error-recovery shape;
  apart-load-failed  acpiexec's load of the table failed as a whole;
  fault-*          the driver writes a Name that ACPICA did not create, or
                   bytes that are no marker (where the OS never reads);
  miss-*           ACPICA's first USBC stands in code the walk decides, and
                   the driver writes another, or none.

Prints the count of each class, and for every fault and miss class the
smallest tables (code after the header, in hex) with both results; --save
keeps every disagreeing table. Exits 1 on any fault or miss. Standard
library only.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import threading

import aml_tables


STATUS_NAMES = {
    0: "EFI_SUCCESS", 0x8000000000000002: "EFI_INVALID_PARAMETER", 0x8000000000000003: "EFI_UNSUPPORTED",
    0x8000000000000004: "EFI_BAD_BUFFER_SIZE", 0x8000000000000009: "EFI_OUT_OF_RESOURCES",
    0x800000000000000A: "EFI_VOLUME_CORRUPTED", 0x800000000000000E: "EFI_NOT_FOUND",
}
# An Integer named USBC in the namespace dump ("depth  USBC Integer  address
# owner = value"). Searched for anywhere in a line: acpiexec's warnings about
# names it repaired may stand at the start of the line of the next object.
USBC_INTEGER = re.compile(r"(?:^|\s)USBC Integer\s+0x[0-9a-f]+\s+[0-9a-f]{3}\b(.*)$")
INTEGER_VALUE = re.compile(r"=\s*([0-9A-Fa-f]+)\s*$")
LOAD_FAILED = re.compile(r"table load failed|Could not load|table load failures, 0 successful")
NAMESPACE_START = "ACPI Namespace (from Namespace Root):"
NAMESPACE_END = "Namespace node count:"
# Some module-level While loops whose Break the loader skips never end in
# acpiexec (seconds of one core each); a table takes a few milliseconds, and
# one that takes this long is counted apart.
ACPIEXEC_TIMEOUT = 1


def acpica_usbc(acpiexec, path):
    """(how the load ended: "loaded", "load-failed", "hang", "crash" or
    "no-namespace"; [values of the
    Integer objects named USBC, None for one without a value]; acpiexec's output) of one table."""
    # Line-buffered, so that the process can be stopped once the namespace is
    # printed: acpiexec idles a second before it exits.
    proc = subprocess.Popen(["stdbuf", "-oL", acpiexec, "-di", "-b", "namespace", path], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    lines = []
    timer = threading.Timer(ACPIEXEC_TIMEOUT, proc.kill)
    timer.start()
    try:
        for line in proc.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith(NAMESPACE_END):
                break
    finally:
        hung = not timer.is_alive()
        timer.cancel()
        proc.kill()
        proc.wait()
        proc.stdout.close()
    if hung and not (lines and lines[-1].startswith(NAMESPACE_END)):
        return "hang", [], "\n".join(lines)
    if NAMESPACE_START not in lines or not lines[-1].startswith(NAMESPACE_END):
        # acpiexec itself fails on some tables (its own segmentation fault)
        return "crash" if any("Segmentation Fault" in line for line in lines) else "no-namespace", [], \
            "\n".join(lines)
    start = lines.index(NAMESPACE_START)
    head = "\n".join(lines[:start])
    if "Incorrect checksum" in head or "DSDT 0x" not in head:
        raise RuntimeError("%s: acpiexec did not install the table:\n%s" % (path, head))
    return "load-failed" if LOAD_FAILED.search(head) else "loaded", usbc_values(lines[start + 1:-1]), \
        "\n".join(lines)


def usbc_values(dump):
    """The values of the Integers named USBC in the lines of a namespace dump, None for one without a value."""
    values = []
    for line in dump:
        m = USBC_INTEGER.search(line)
        if m:
            # "<No attached object>": a Name dropped after its name
            value = INTEGER_VALUE.search(m.group(1))
            values.append(int(value.group(1), 16) if value else None)
    return values


def driver_results(driver, tables_file):
    proc = subprocess.run([driver, tables_file], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        raise RuntimeError("differential-driver failed: " + proc.stderr.strip())
    results = []
    for line in proc.stdout.splitlines():
        cells = line.split("\t")
        results.append({"status": STATUS_NAMES.get(int(cells[1], 16), cells[1]), "data": cells[2],
                        "marker": None if cells[3] == "-" else int(cells[3], 16),
                        "elsewhere": len(cells) > 4})
    return results


def judge(meta, driver, load, values):
    """(class, what the driver did, what ACPICA holds) of one table."""
    markers = meta["markers"]

    def facts(m):
        index = m - aml_tables.MARKER_BASE
        return markers[index] if 0 <= index < len(markers) else None

    wrote = driver["status"] == "EFI_SUCCESS"
    did = "%s, writes %s" % (driver["status"], "%#x" % driver["marker"] if driver["marker"] else
                             "data byte " + driver["data"]) if wrote else driver["status"]
    held = sorted(v for v in values if v is not None)
    acpica = "USBC Integers: " + (", ".join("%#x" % v if v is not None else "one without a value"
                                             for v in values) or "none")
    if load != "loaded":
        return "apart-" + load, did, acpica
    if wrote and (driver["marker"] is None or driver["elsewhere"] or facts(driver["marker"]) is None):
        return "fault-writes-no-marker", did, acpica
    if wrote and driver["marker"] not in held:
        return "fault-writes-name-not-created", did, acpica
    candidates = [v for v in held if facts(v) is not None and facts(v)[0]]
    first = candidates[0] if candidates else None
    if not wrote and first is not None and any(context in ("package", "recovery") for _, context in markers):
        # Where a Name in a Package or the loader's error recovery decides,
        # leaving the table alone is the driver's other safe choice.
        return "apart-left-alone", did, acpica
    if first is not None and facts(first)[1] != "certain":
        return "apart-uncertain", did, acpica
    if wrote and driver["marker"] == first:
        return "agree", did, acpica
    if not wrote and first is None:
        return "agree", did, acpica
    if wrote and first is None:
        # The driver writes a USBC that ACPICA holds, but one the driver's
        # contract does not take (a path) or in a context that is not decided.
        context = facts(driver["marker"])[1]
        return ("apart-uncertain" if context != "certain" else "miss-writes-a-path-name"), did, acpica
    if wrote:
        return "miss-writes-another-name", did, acpica
    return "miss-" + driver["status"].lower().replace("efi_", "").replace("_", "-"), did, acpica


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True, help="differential-driver")
    parser.add_argument("--acpiexec", required=True)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--first", type=int, default=0, help="index of the first table")
    parser.add_argument("--work", required=True, help="folder for the tables")
    parser.add_argument("--save", help="folder that keeps every disagreeing table, by class")
    parser.add_argument("--jobs", type=int, default=4 * len(os.sched_getaffinity(0)),
                        help="acpiexec runs at once (default: 4 per usable core)")
    parser.add_argument("--examples", type=int, default=3, help="smallest tables shown per class")
    parser.add_argument("--by-shape", action="store_true", help="show the smallest disagreeing table of each shape")
    parser.add_argument("--known", help="TSV of the fault and miss classes known for this seed and count, each with "
                        "the most tables it may hold and why: more, or another class, fails")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    indices = range(args.first, args.first + args.count)
    tables, metas = {}, {}
    all_path = os.path.join(args.work, "tables.bin")
    with open(all_path, "wb") as whole:
        for index in indices:
            table, meta = aml_tables.generate(args.seed, index)
            tables[index], metas[index] = table, meta
            whole.write(table)
            with open(os.path.join(args.work, "%d.aml" % index), "wb") as f:
                f.write(table)
    driver = dict(zip(indices, driver_results(args.driver, all_path)))
    if len(driver) != len(indices):
        raise RuntimeError("differential-driver judged %d of %d tables" % (len(driver), len(indices)))

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        acpica = dict(zip(indices, pool.map(
            lambda i: acpica_usbc(args.acpiexec, os.path.join(args.work, "%d.aml" % i)), indices)))

    classes = collections.Counter()
    examples = collections.defaultdict(list)
    shapes_all, shapes_bad = collections.Counter(), collections.Counter()
    for index in indices:
        load, values, output = acpica[index]
        verdict, did, holds = judge(metas[index], driver[index], load, values)
        classes[verdict] += 1
        shapes_all.update(metas[index]["shapes"])
        if verdict.startswith(("fault", "miss")):
            shapes_bad.update(metas[index]["shapes"])
            code = tables[index][aml_tables.HEADER_SIZE:]
            examples[verdict].append((len(code), index, code.hex(" ").upper(), did, holds))
            if args.save:
                folder = os.path.join(args.save, verdict)
                os.makedirs(folder, exist_ok=True)
                stem = os.path.join(folder, "seed%d-%d" % (args.seed, index))
                with open(stem + ".aml", "wb") as f:
                    f.write(tables[index])
                with open(stem + ".txt", "w", encoding="utf-8") as f:
                    f.write("driver: %s\nACPICA: %s\nshapes: %s\nmarkers: %s\n\n%s\n" % (
                        did, holds, " ".join(metas[index]["shapes"]), json.dumps(metas[index]["markers"]), output))
        os.remove(os.path.join(args.work, "%d.aml" % index))

    print("seed %d, tables %d..%d: %d tables" % (args.seed, args.first, args.first + args.count - 1, args.count))
    for verdict, count in sorted(classes.items()):
        print("  %-40s %6d" % (verdict, count))
    bad = sum(c for v, c in classes.items() if v.startswith(("fault", "miss")))
    for verdict in sorted(examples):
        print("\n%s (%d), smallest:" % (verdict, classes[verdict]))
        for size, index, code, did, holds in sorted(examples[verdict])[:args.examples]:
            print("  table %d (%d bytes of code): %s\n    driver: %s\n    ACPICA: %s" % (index, size, code, did, holds))
    if bad:
        print("\nshapes in disagreeing tables (share of the tables that hold the shape), and the smallest such table:")
        for shape, count in sorted(shapes_bad.items(), key=lambda kv: -kv[1] / shapes_all[kv[0]]):
            print("  %-32s %5.1f %% of %d" % (shape, 100.0 * count / shapes_all[shape], shapes_all[shape]))
            if args.by_shape:
                size, index, code, did, holds, verdict = min(
                    e + (v,) for v, es in examples.items() for e in es if shape in metas[e[1]]["shapes"])
                print("    %s, table %d: %s\n      driver: %s; ACPICA: %s" % (verdict, index, code, did, holds))
    print("\n%d of %d tables disagree (faults and misses)" % (bad, args.count))
    if not args.known:
        return 1 if bad else 0
    known = read_known(args.known)
    over = [(v, c, known.get(v, 0)) for v, c in sorted(classes.items())
            if v.startswith(("fault", "miss")) and c > known.get(v, 0)]
    for verdict, count, most in over:
        print("FAIL %s: %d tables, at most %d known (%s)" % (verdict, count, most, args.known))
    return 1 if over else 0


def read_known(path):
    """{class: the most tables it may hold} from a TSV of class, count, reason; # starts a comment."""
    known = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                verdict, count, _reason = line.rstrip("\n").split("\t")
                known[verdict] = int(count)
    return known


if __name__ == "__main__":
    sys.exit(main())
