#!/usr/bin/python3
"""ACPICA judges the driver on USBC declarations spliced into the ASL of each table.

For every table of this shard (manifest index % shards == shard) whose iasl -d
disassembly iasl compiles again without an error, two splices of
`Name (USBC, 0x05)`, each compiled by iasl into the whole table:

- device: at the end of the body of the deepest Device at namespace level;
- field:  right after the last namespace-level Field (or IndexField, BankField)
          that follows the OperationRegion it names, in the same scope.

Each goes into a scope where no USBC stands yet; when ACPICA does not create the
object there (the name is taken after all), the next place is tried. Then:

- acpiexec's namespace of the spliced table is that of the table recompiled
  without the splice plus one Integer, at a path ending in USBC: the splice
  created a real object, and nothing else moved;
- acpiexec evaluates that path to 5; corpus-patch runs the driver's ReadyToBoot
  with the option byte; acpiexec then evaluates the option there (the table's
  own USBC Name, where one comes first in byte order and is no integer, keeps
  the table unchanged instead);
- the bytes change only at the splice's ByteConst and the Checksum; iasl -d of
  before and after differ only on the Name (USBC, ...) line and the Checksum
  line; acpiexec reports nothing after that it did not before.

Tables whose disassembly does not compile are counted by iasl's first error.
Standard library only; exits 1 with a line per fault.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import sys

from corpus_acpica import acpiexec, disassemble, disassembly_changes, run
from corpus_integrity import read_manifest
from corpus_namespace import acpica_namespace

WORKERS = 6
INITIAL = 0x05
SPLICE_LINE = "Name (USBC, 0x%02X)" % INITIAL
SPLICE_BYTES = b"\x08USBC\x0A" + bytes([INITIAL])  # NameOp, the name, BytePrefix, 5
OPTIONS = [0x00, 0x01, 0x7F, 0x80, 0xFF, 0x5A]
NAMESPACE_BODIES = {"DefinitionBlock", "Scope", "Device", "Processor", "PowerResource", "ThermalZone"}
FIELD_LISTS = {"Field", "IndexField", "BankField"}
PLACES_TRIED = 5
CHECKSUM_OFFSET = 9

STRING = re.compile(r'"(?:[^"\\]|\\.)*"')
COMMENT = re.compile(r"/\*.*?\*/|//.*$")
HEADER = re.compile(r"^\s*([A-Za-z]+)\s*\(\s*([^,)\s]*)")
USBC_TOKEN = re.compile(r"\bUSBC\b")


def compile_asl(args, folder, dsl, prefix):
    """iasl's AML of dsl as folder/prefix.aml, or None and iasl's first error."""
    _, out = run([args.iasl, "-p", prefix, dsl], cwd=folder)
    aml = os.path.join(folder, prefix + ".aml")
    if "Compilation successful" in out and os.path.exists(aml):
        return aml, None
    error = re.search(r"^Error\s+(\d+)\s+-\s*(.*)$", out, re.M)
    if error is None:
        return None, out.strip().splitlines()[-1] if out.strip() else "iasl printed nothing"
    return None, "Error %s: %s" % (error.group(1), re.sub(r"\s*\^\s*", " ", error.group(2)).strip())


def segments(name, scope):
    """The path of an ASL NameString met in scope, as four-character segments."""
    path = list(scope)
    if name.startswith("\\"):
        path, name = [], name[1:]
    while name.startswith("^"):
        path, name = path[:-1], name[1:]
    return path + [seg.ljust(4, "_") for seg in name.split(".") if seg]


class Frame:
    """A braced block of a disassembly."""

    def __init__(self, kind, name, path, parent, header_line, open_line):
        self.kind, self.name, self.path, self.parent = kind, name, path, parent
        self.header_line, self.open_line, self.close_line = header_line, open_line, None
        # Its header stands at namespace level: only bodies that create objects around it.
        self.at_namespace_level = parent is None or (parent.kind in NAMESPACE_BODIES and parent.at_namespace_level)
        self.regions = set()  # OperationRegions declared directly in it so far
        self.follows_region = False  # a field list naming a region declared before it in the same body


def frames(lines):
    """The blocks of a disassembly, and for each line the innermost block around it.
    Paths are estimated from the text (a one-segment Scope name is searched for
    toward the root among the paths seen); they only rank places."""
    stack, found, owner, known = [], [], [None] * len(lines), set()
    header, header_line = "", None
    for index, raw in enumerate(lines):
        text = COMMENT.sub("", STRING.sub('""', raw)).strip()
        owner[index] = stack[-1] if stack else None
        if not text:
            continue
        if text == "{":
            m = HEADER.match(header)
            kind, name = (m.group(1), m.group(2)) if m else ("", "")
            parent = stack[-1] if stack else None
            scope = parent.path if parent else []
            path = scope
            if kind == "Scope":
                path = segments(name, scope)
                if "." not in name and not name.startswith(("\\", "^")):
                    for depth in range(len(scope), -1, -1):
                        if tuple(scope[:depth] + path[-1:]) in known:
                            path = scope[:depth] + path[-1:]
                            break
            elif kind in NAMESPACE_BODIES - {"DefinitionBlock"}:
                path = segments(name, scope)
            known.add(tuple(path))
            frame = Frame(kind, name, path, parent, header_line, index)
            frame.follows_region = kind in FIELD_LISTS and parent is not None and name in parent.regions
            stack.append(frame)
            found.append(frame)
            header = ""
            continue
        if text.count("}") > text.count("{") and stack:
            stack.pop().close_line = index
            header = ""
            continue
        m = HEADER.match(text)
        if m and m.group(1) == "OperationRegion" and stack:
            stack[-1].regions.add(m.group(2))
        header, header_line = text, index
    return found, owner


def free_of_usbc(frame, lines, owner):
    """No USBC in the lines directly in frame's body, nor in its field lists."""
    return not any(USBC_TOKEN.search(line) for line, inner in zip(lines, owner)
                   if inner is frame or (inner is not None and inner.parent is frame and inner.kind in FIELD_LISTS))


def places(lines, where):
    """(line to insert the splice before, its indentation, what the place is), best first."""
    blocks, owner = frames(lines)
    if where == "device":
        chosen = [f for f in blocks if f.kind == "Device" and f.at_namespace_level and f.close_line is not None
                  and free_of_usbc(f, lines, owner)]
        chosen.sort(key=lambda f: (len(f.path), f.open_line), reverse=True)
        return [(f.close_line, indent_of(lines[f.close_line]) + "    ", "Device " + ".".join(f.path))
                for f in chosen]
    chosen = [f for f in blocks if f.kind in FIELD_LISTS and f.follows_region and f.at_namespace_level
              and f.close_line is not None and free_of_usbc(f.parent, lines, owner)]
    chosen.sort(key=lambda f: f.open_line, reverse=True)
    return [(f.close_line + 1, indent_of(lines[f.header_line]),
             "%s (%s) in %s" % (f.kind, f.name, ".".join(f.parent.path) or "the root")) for f in chosen]


def indent_of(line):
    return line[:len(line) - len(line.lstrip())]


def namespace_level_usbc_names(lines):
    """The Name (USBC, ...) lines outside methods and module-level blocks, in order."""
    _, owner = frames(lines)
    return [line.strip() for line, inner in zip(lines, owner) if re.match(r"\s*Name \(USBC, ", line)
            and (inner is None or (inner.kind in NAMESPACE_BODIES and inner.at_namespace_level))]


def try_splice(args, folder, lines, base_namespace, where, option, label):
    """(path spliced or None when no place took the name, faults, places passed over and why)."""
    passed = []
    for index, indent, place in places(lines, where)[:PLACES_TRIED]:
        spliced = lines[:index] + [indent + SPLICE_LINE] + lines[index:]
        stem = "%s_%d" % (where, index)
        with open(os.path.join(folder, stem + "_src.dsl"), "w", encoding="latin-1") as f:
            f.write("\n".join(spliced) + "\n")
        before, error = compile_asl(args, folder, stem + "_src.dsl", stem)
        if before is None:
            passed.append("%s: iasl: %s" % (place, error))
            continue
        namespace, _ = acpica_namespace(args, before)
        if not set(namespace) - set(base_namespace):
            passed.append("%s: ACPICA creates no new object" % place)
            continue
        path, faults = judge_splice(args, folder, stem, spliced, before, namespace, base_namespace, option,
                                    "%s (%s, option 0x%02X)" % (label, place, option))
        return path, faults, passed
    return None, [], passed


def judge_splice(args, folder, stem, spliced, before, namespace, base_namespace, option, label):
    """(ACPICA's path of the splice, faults)."""
    new = sorted(set(namespace) - set(base_namespace))
    path = new[0]
    if len(new) != 1 or not re.search(r"(^\\|\.)USBC$", path) or namespace[path][0] != "Integer":
        return path, ["%s: ACPICA's namespace gains %s, not one Integer USBC" % (label, new[:5])]
    faults = []
    moved = [p for p in base_namespace if namespace.get(p, (None,))[:2] != base_namespace[p][:2]]
    if moved:
        faults.append("%s: the splice changes other objects of ACPICA's namespace: %s" % (label, moved[:5]))

    with open(before, "rb") as f:
        before_bytes = f.read()
    at = before_bytes.find(SPLICE_BYTES)
    if at < 0 or before_bytes.find(SPLICE_BYTES, at + 1) >= 0:
        return path, faults + ["%s: the spliced table does not hold %s once" % (label, SPLICE_BYTES.hex())]
    after = os.path.join(folder, stem + "_after.aml")
    code, out = run([args.patch, before, str(option), after])
    if code != 0:
        return path, faults + ["%s: corpus-patch failed: %s" % (label, out.strip())]
    with open(after, "rb") as f:
        after_bytes = f.read()

    # The table's own USBC Name, first in byte order and no integer, keeps the table unchanged.
    declarations = namespace_level_usbc_names(spliced)
    own = declarations[0] if declarations and declarations[0] != SPLICE_LINE else None
    if own is not None and re.match(r"Name \(USBC, (Zero|One|0x[0-9A-F]+)\)$", own):
        faults.append("%s: the table's own %s comes first and is an integer" % (label, own))
    expected = bytearray(before_bytes)
    if own is None:
        expected[at + len(SPLICE_BYTES) - 1] = option
        expected[CHECKSUM_OFFSET] = after_bytes[CHECKSUM_OFFSET]
    if after_bytes != bytes(expected):
        changed = [i for i in range(min(len(expected), len(after_bytes))) if expected[i] != after_bytes[i]]
        faults.append("%s: the driver's bytes differ from the expected ones at offsets %s (declaration at %d)"
                      % (label, changed[:8], at))
    if sum(after_bytes) % 256 != 0:
        faults.append("%s: the table does not sum to zero after ReadyToBoot" % label)

    value_before, before_problems, _ = acpiexec(args, before, path)
    value_after, after_problems, _ = acpiexec(args, after, path)
    want = INITIAL if own is not None else option
    if value_before != INITIAL:
        faults.append("%s: acpiexec evaluates %s to %s in the spliced table, expected 0x%X"
                      % (label, path, value_before, INITIAL))
    if value_after != want:
        faults.append("%s: acpiexec evaluates %s to %s after ReadyToBoot, expected 0x%X"
                      % (label, path, value_after, want))
    new_problems = list((collections.Counter(after_problems) - collections.Counter(before_problems)).elements())
    if new_problems:
        faults.append("%s: acpiexec reports after ReadyToBoot what it did not before: %s" % (label, new_problems))
    before_dsl, _ = disassemble(args, before)
    after_dsl, _ = disassemble(args, after)
    changed, unexpected = disassembly_changes(before_dsl, after_dsl)
    if unexpected:
        faults.append("%s: iasl -d shows other lines changed: %s" % (label, unexpected[:10]))
    if own is None and not any(l.startswith("+") and "Name (USBC" in l for l in changed):
        faults.append("%s: iasl -d shows no changed Name (USBC, ...) line" % label)
    return path, faults


def judge(args, index, hwid):
    """(figures, faults, skip reason or None) of one table."""
    folder = os.path.join(args.work, hwid)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(os.path.join(args.tables, hwid + ".dat"), os.path.join(folder, "table.dat"))
    run([args.iasl, "-d", "table.dat"], cwd=folder)
    dsl = os.path.join(folder, "table.dsl")
    if not os.path.exists(dsl):
        return collections.Counter(), [], "iasl -d wrote no disassembly"
    base, error = compile_asl(args, folder, "table.dsl", "base")
    if base is None:
        shutil.rmtree(folder, ignore_errors=True)
        return collections.Counter(), [], error
    with open(dsl, encoding="latin-1") as f:
        lines = f.read().splitlines()
    base_namespace, _ = acpica_namespace(args, base)
    figures, faults = collections.Counter(), []
    for turn, where in enumerate(("device", "field")):
        option = OPTIONS[(index + turn) % len(OPTIONS)]
        path, splice_faults, passed = try_splice(args, folder, lines, base_namespace, where, option,
                                                 hwid + " + " + where)
        figures["places passed over"] += len(passed)
        for why in passed:
            print("%s + %s: passed over %s" % (hwid, where, why))
        if path is None:
            faults.append("%s: no %s place takes the splice: %s" % (hwid, where, passed or "none found"))
            continue
        figures[where + " spliced"] += 1
        faults += splice_faults
    if not faults:
        shutil.rmtree(folder, ignore_errors=True)
    return figures, faults, None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--patch", "--iasl", "--acpiexec", "--tables", "--manifest", "--work"):
        ap.add_argument(option, required=True)
    ap.add_argument("--shard", type=int, default=0)
    ap.add_argument("--shards", type=int, default=1)
    ap.add_argument("--tables-only", default="", help="comma-separated hwids: judge these only")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    hwids = [os.path.splitext(name)[0] for name in read_manifest(args.manifest)]
    only = set(filter(None, args.tables_only.split(",")))
    tables = [(i, h) for i, h in enumerate(hwids) if i % args.shards == args.shard and (not only or h in only)]
    total, faults, skipped = collections.Counter(), [], collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        for figures, table_faults, skip in pool.map(lambda job: judge(args, *job), tables):
            total += figures
            faults += table_faults
            if skip is not None:
                skipped[skip] += 1
    for reason, count in skipped.most_common():
        print("skipped %d: %s" % (count, reason))
    for fault in faults:
        print(fault)
    print("%d tables: %d spliced in the deepest Device, %d after an OperationRegion/Field pair, %d places passed over;"
          " %d skipped (their disassembly does not compile); %d faults"
          % (len(tables), total["device spliced"], total["field spliced"], total["places passed over"],
             sum(skipped.values()), len(faults)))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
