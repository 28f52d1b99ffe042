#!/usr/bin/python3
"""ACPICA judges the namespace that the driver's walk fills, table by table.

For every table of this shard (manifest index % shards == shard), corpus-namespace
prints the objects the walk records and acpiexec (-di: the tables' _INI methods
poll hardware that is not there) prints the namespace it loaded. Then:

- every object the walk records for certain is in ACPICA's namespace at the
  same path, of the type its kind maps to, with the same argument count when
  it is a method;
- objects the walk marks uncertain (an Unseen scope, an object inside one,
  or one named by a path past the root) are not compared: they are counted,
  as present in ACPICA's namespace or not;
- ACPICA's objects that the walk does not record are counted by why: objects
  of a module-level If, Else or While body that the loader ran (the walk that
  enters those bodies records them, flagged conditional, or at least the
  scope they stand in) and acpiexec's own objects (owner id 000 beyond the
  predefined ones). One for no such reason is a disagreement.

A disagreement fails the test unless namespace_allowed.tsv lists it (hwid,
path, reason). Prints the figures of the shard; exits 1 with a line per fault.
--catches instead shows on one table that wrong walks are caught. Standard
library only.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import sys

from corpus_acpica import problems, run
from corpus_integrity import read_manifest

WORKERS = 6  # acpiexec mostly sleeps

# The ACPICA type names that each kind of the walk's namespace may show as.
# A Name's type is that of its data; a Field unit's that of its field list.
ACPICA_TYPES = {
    "Device": {"Device"},
    "Processor": {"Processor"},
    "PowerResource": {"Power"},
    "ThermalZone": {"Thermal"},
    "Name": {"Integer", "String", "Buffer"},
    "Package": {"Package"},
    "Untyped": {"Untyped"},
    "Method": {"Method"},
    "External": {"Untyped"},  # ACPICA creates an External's node without a type
    "Alias": {"Alias", "MethodAlias"},
    "OperationRegion": {"Region"},
    "DataRegion": {"Region"},
    "FieldUnit": {"RegionField", "BankField", "IndexField"},
    "BufferField": {"BufferField"},
    "Mutex": {"Mutex"},
    "Event": {"Event"},
}
# acpiexec shows these two predefined scopes as Devices.
PREDEFINED_SCOPE_TYPES = {"\\_SB_": "Device", "\\_TZ_": "Device"}

NAMESPACE_LINE = re.compile(r"^\s*(\d+)\s+(\S{4})\s+(\S+)\s+(0x[0-9a-f]+)\s+([0-9a-f]{3})\b\s*(.*)$")
ARGS = re.compile(r"\bArgs (\d)\b")
ALIAS_TARGET = re.compile(r"\bTarget \S{4} \((0x[0-9a-f]+)\)")


def acpica_namespace(args, table):
    """{path: (type, argument count or None, owner id)} as acpiexec loads the table, and its problem lines."""
    _, out = run([args.acpiexec, "-di", "-b", "namespace", table])
    lines = out.splitlines()
    try:
        start = lines.index("ACPI Namespace (from Namespace Root):") + 1
    except ValueError:
        raise RuntimeError("acpiexec printed no namespace:\n" + out[-2000:])
    objects, stack, at, aliases = {}, [], {}, {}
    for line in lines[start:]:
        if line.startswith("Namespace node count:"):
            # A method alias takes the arguments of the method it names.
            for path, target in aliases.items():
                kind, _, owner = objects[path]
                objects[path] = (kind, objects[at[target]][1] if target in at else None, owner)
            return objects, problems("\n".join(lines[:start]))
        if not line.strip():
            continue
        m = NAMESPACE_LINE.match(line)
        if not m or int(m.group(1)) > len(stack):
            raise RuntimeError("unreadable namespace line: %r" % line)
        depth, seg, kind, address, owner, rest = (int(m.group(1)),) + m.groups()[1:]
        del stack[depth:]
        stack.append(seg)
        path = "\\" + ".".join(stack)
        args_m = ARGS.search(rest) if kind == "Method" else None
        objects[path] = (kind, int(args_m.group(1)) if args_m else None, owner)
        at[address] = path
        target_m = ALIAS_TARGET.search(rest) if kind == "MethodAlias" else None
        if target_m:
            aliases[path] = target_m.group(1)
    raise RuntimeError("acpiexec's namespace has no end line:\n" + out[-2000:])


def walk_namespace(args, table):
    """The walk's objects: [(path, kind, argument count or None, set of flags)]."""
    code, out = run([args.namespace, table])
    if code != 0:
        raise RuntimeError("corpus-namespace failed: " + out.strip())
    rows = []
    for line in out.splitlines():
        path, kind, count, flags = line.split("\t")
        rows.append((path, kind, None if count == "-" else int(count), set() if flags == "-" else set(flags.split(","))))
    return rows


def expected_types(path, kind, flags):
    if kind == "Predefined":
        return {PREDEFINED_SCOPE_TYPES.get(path, "Scope")}
    if kind == "Alias":
        return {"MethodAlias" if "callable" in flags else "Alias"}
    return ACPICA_TYPES[kind]


def judge(args, hwid):
    table = os.path.join(args.tables, hwid + ".dat")
    return compare(acpica_namespace(args, table)[0], walk_namespace(args, table))


def compare(acpica, walk):
    """The figures of one table and its disagreements [(path, what)]."""
    driver = {path for path, _, _, flags in walk if "conditional" not in flags}
    figures = collections.Counter()
    disagreements = []
    for path, kind, count, flags in walk:
        seen = path in acpica
        if "conditional" in flags:
            if path not in driver:
                figures["conditional, in ACPICA" if seen else "conditional, not in ACPICA"] += 1
            continue
        if kind == "Unseen" or "unseen" in flags:
            figures["uncertain, in ACPICA" if seen else "uncertain, not in ACPICA"] += 1
            continue
        figures["compared"] += 1
        if not seen:
            disagreements.append((path, "the walk records %s %s; ACPICA has no such object" % (kind, path)))
            continue
        acpica_type, acpica_count, _ = acpica[path]
        if acpica_type not in expected_types(path, kind, flags):
            disagreements.append((path, "the walk records %s %s%s; ACPICA: %s"
                                  % (kind, path, " (callable)" if "callable" in flags else "", acpica_type)))
        elif acpica_type in ("Method", "MethodAlias") and count != acpica_count:
            disagreements.append((path, "the walk records %s %s with %s arguments; ACPICA: %s"
                                  % (kind, path, count, acpica_count)))
        else:
            figures["agreeing"] += 1
    figures["ACPICA objects"] += len(acpica)
    conditional = {path for path, _, _, flags in walk if "conditional" in flags}
    for path, (acpica_type, _, owner) in acpica.items():
        if path in driver:
            continue
        if path in conditional:
            figures["not recorded: in a module-level If/Else/While body"] += 1
        elif path.rpartition(".")[0] in conditional:
            # The observer's walk entered the block and recorded the scope, but
            # did not create the object where the loader did.
            figures["not recorded: in a module-level block, object lost by the observer's walk"] += 1
        elif owner == "000":
            figures["not recorded: acpiexec's own"] += 1
        else:
            disagreements.append((path, "ACPICA's %s %s is not recorded by the walk" % (acpica_type, path)))
    return figures, disagreements


def read_allowed(path):
    """namespace_allowed.tsv: {(hwid, path): reason}."""
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3 or not fields[2].strip():
                raise SystemExit("%s: not hwid, path and reason: %r" % (path, line))
            allowed[(fields[0], fields[1])] = fields[2]
    return allowed


# Wrong walks the comparison must catch, each made from the true one of a table.
PREDEFINED_OBJECTS = 9  # the walk's first objects, \_GPE to \_REV


def _first(walk, test):
    """The first of the table's own objects that the driver's walk records and test takes."""
    return next(i for i, row in enumerate(walk)
                if i >= PREDEFINED_OBJECTS and "conditional" not in row[3] and test(row))


def _miscount(walk):
    i = _first(walk, lambda r: r[1] == "Method")
    walk[i] = (walk[i][0], "Method", (walk[i][2] + 1) % 8, walk[i][3])


def _mistype(walk):
    i = _first(walk, lambda r: r[1] == "Name")
    walk[i] = (walk[i][0], "Device", None, walk[i][3])


def _misplace(walk):
    i = _first(walk, lambda r: r[1] == "FieldUnit")
    walk[i] = (walk[i][0][:-4] + "QZXJ",) + walk[i][1:]


def _uncallable(walk):
    i = _first(walk, lambda r: r[1] == "Alias" and "callable" in r[3])
    walk[i] = walk[i][:3] + (walk[i][3] - {"callable"},)


def _scope_as_device(walk):
    i = next(i for i, row in enumerate(walk) if row[0] == "\\_GPE")
    walk[i] = (walk[i][0], "Device", None, walk[i][3])


def _dropped(walk):
    del walk[_first(walk, lambda r: r[1] == "OperationRegion")]


WRONG_WALKS = {"a method's argument count": _miscount, "a Name recorded as a Device": _mistype,
               "a Field unit recorded under another name": _misplace,
               "an alias of a method not read as a call": _uncallable,
               "a predefined scope recorded as a Device": _scope_as_device,
               "an OperationRegion not recorded": _dropped}
# A table with methods, Names, Field units and aliases of methods.
CATCHES_TABLE = "00EC1CA477D6"


def catches(args):
    """Each wrong walk of WRONG_WALKS gives a disagreement; the true one none."""
    table = os.path.join(args.tables, CATCHES_TABLE + ".dat")
    acpica, walk = acpica_namespace(args, table)[0], walk_namespace(args, table)
    faults = ["%s: the true walk disagrees: %s" % (CATCHES_TABLE, compare(acpica, walk)[1][:3])] \
        if compare(acpica, walk)[1] else []
    for what, wrong in WRONG_WALKS.items():
        mutated = list(walk)
        wrong(mutated)
        found = compare(acpica, mutated)[1]
        print("%s: %s: %s" % (CATCHES_TABLE, what, found[0][1] if found else "NOT CAUGHT"))
        if not found:
            faults.append("%s: the comparison does not catch %s" % (CATCHES_TABLE, what))
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--namespace", "--acpiexec", "--tables", "--manifest", "--allowed"):
        ap.add_argument(option, required=True)
    ap.add_argument("--shard", type=int, default=0)
    ap.add_argument("--shards", type=int, default=1)
    ap.add_argument("--tables-only", default="", help="comma-separated hwids: judge these only")
    ap.add_argument("--catches", action="store_true", help="show that the comparison catches wrong walks")
    args = ap.parse_args()
    if args.catches:
        catches(args)
    allowed = read_allowed(args.allowed)
    hwids = [os.path.splitext(name)[0] for name in read_manifest(args.manifest)]
    only = set(filter(None, args.tables_only.split(",")))
    tables = [h for i, h in enumerate(hwids) if i % args.shards == args.shard and (not only or h in only)]

    def one(hwid):
        try:
            return judge(args, hwid)
        except RuntimeError as failure:
            return collections.Counter(), [("", str(failure))]

    total = collections.Counter()
    faults, used = [], set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        for hwid, (figures, disagreements) in zip(tables, pool.map(one, tables)):
            total += figures
            for path, what in disagreements:
                if (hwid, path) in allowed:
                    used.add((hwid, path))
                    total["disagreeing, allowed"] += 1
                else:
                    faults.append("%s: %s" % (hwid, what))
    for key in sorted(set(k for k in allowed if k[0] in tables) - used):
        faults.append("%s: namespace_allowed.tsv lists %s, which agrees now" % key)
    for fault in faults:
        print(fault)
    print("%d tables; walk objects compared %d, agreeing %d, allowed %d; uncertain %d in ACPICA, %d not;"
          " conditional %d in ACPICA, %d not" % (
              len(tables), total["compared"], total["agreeing"], total["disagreeing, allowed"],
              total["uncertain, in ACPICA"], total["uncertain, not in ACPICA"],
              total["conditional, in ACPICA"], total["conditional, not in ACPICA"]))
    print("ACPICA objects %d; not recorded by the walk: %d in a module-level If/Else/While body (%d more there"
          " that the observer's walk lost), %d acpiexec's own; %d faults" % (
              total["ACPICA objects"], total["not recorded: in a module-level If/Else/While body"],
              total["not recorded: in a module-level block, object lost by the observer's walk"],
              total["not recorded: acpiexec's own"], len(faults)))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
