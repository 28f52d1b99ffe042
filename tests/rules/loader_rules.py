#!/usr/bin/env python3
"""The loader's rules, case by case, against ACPICA and the driver.

Each case of the case file is a small AML body in a readable notation: hex
bytes, 'ABCD' name characters, and { } around bytes that get a PkgLength in
front. Each candidate Name USBC holds a distinct byte constant, its marker.
For every case, acpiexec loads the table and the first marker, in byte order,
that is the value of a USBC Integer in ACPICA's namespace must be the case's
expected one (or no marker is); the driver's search and update, one process
for all cases, must take that same Name (or none). A known disagreement is
written ACPICA:driver, so that a change on either side shows.
"""
import argparse
import concurrent.futures
import os
import re
import struct
import subprocess
import sys

HEADER_SIZE = 36
TOKEN = re.compile(r"'[^']*'|\[\d+|[0-9A-Fa-f]{2}|[{}\]#]|\S")
NAME_CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
# Stands for # until its copy is made: four bytes, as long as the name
# segment it becomes, so that a PkgLength around it is already right.
UNIQUE_NAME = b"\xff#\xff#"
MARKER = re.compile(rb"USBC\x0a(.)", re.S)
ACPICA_USBC = re.compile(r"^\s*\d+\s+USBC Integer\s+0x[0-9a-f]+ \d+ = ([0-9A-F]+)\s*$", re.M)
ACPICA_NOTES = re.compile(r"(Firmware Error|ACPI Error|ACPI Warning|ACPI Exception|Skipping|Ignoring|Invalid|Could not)")


def pkg_length(body):
    """PkgLength in its shortest encoding, followed by body."""
    for extra in range(4):
        total = len(body) + 1 + extra
        if extra == 0 and total < 0x40:
            return bytes([total]) + body
        if extra > 0 and total < 1 << (4 + 8 * extra):
            return bytes([extra << 6 | total & 0xF]) + (total >> 4).to_bytes(extra, "little") + body
    raise ValueError("body too long for a PkgLength")


def repeat(body, count):
    """body count times, each # in it a name segment of its own: 'Z' and three
    characters that count the copies."""
    out = bytearray()
    for index in range(count):
        name = "Z" + "".join(NAME_CHARACTERS[index // 36 ** place % 36] for place in (2, 1, 0))
        out += body.replace(UNIQUE_NAME, name.encode("ascii"))
    return bytes(out)


def parse_code(text):
    """Bytes of the notation; [N ... ] repeats its bytes N times, # in them
    stands for a name segment unique to each copy. Raises ValueError on a
    stray token, brace or bracket."""
    tokens = TOKEN.findall(text)
    stack = [(None, bytearray())]
    for token in tokens:
        if token == "{" or token.startswith("["):
            stack.append((token, bytearray()))
        elif token in "}]":
            opener, body = stack.pop() if len(stack) > 1 else (None, None)
            if opener is None or (opener == "{") != (token == "}"):
                raise ValueError("unbalanced %s" % token)
            stack[-1][1].extend(pkg_length(bytes(body)) if token == "}" else repeat(bytes(body), int(opener[1:])))
        elif token == "#":
            stack[-1][1].extend(UNIQUE_NAME)
        elif token.startswith("'"):
            stack[-1][1].extend(token[1:-1].encode("ascii"))
        elif re.fullmatch(r"[0-9A-Fa-f]{2}", token):
            stack[-1][1].append(int(token, 16))
        else:
            raise ValueError("unknown token %r" % token)
    if len(stack) != 1:
        raise ValueError("unbalanced %s" % stack[-1][0])
    if UNIQUE_NAME in stack[0][1]:
        raise ValueError("# outside [N ... ]")
    return bytes(stack[0][1])


def make_table(code, revision):
    """A DSDT around code, its checksum balanced."""
    header = bytearray(b"DSDT" + struct.pack("<I", HEADER_SIZE + len(code)) + bytes([revision, 0]) +
                       b"RULES " + b"LOADRULE" + struct.pack("<I", 1) + b"INTL" + struct.pack("<I", 0x20200925))
    table = header + code
    table[9] = -sum(table) & 0xFF
    return bytes(table)


def read_cases(path):
    """(line, rule, name, revision, (ACPICA's marker, the driver's marker), code) per case; None: no marker."""
    cases = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 4)
            one = r"(?:[0-9A-F]{2}|none)"
            if len(fields) != 5 or not re.fullmatch(r"rev[12]", fields[2]) or not re.fullmatch(one + "(?::" + one + ")?", fields[3]):
                raise ValueError("%s:%d: want: rule name revN XX|none[:XX|none] code" % (path, number))
            rule, name, revision, expected, text = fields
            code = parse_code(text)
            markers = [match.group(1)[0] for match in MARKER.finditer(code)]
            if len(set(markers)) != len(markers):
                raise ValueError("%s:%d: %s: two candidates share a marker" % (path, number, name))
            sides = expected.split(":") * (1 if ":" in expected else 2)
            want = tuple(None if side == "none" else int(side, 16) for side in sides)
            for marker in want:
                if marker is not None and marker not in markers:
                    raise ValueError("%s:%d: %s: expected marker %02X is no candidate" % (path, number, name, marker))
            cases.append((number, rule, name, int(revision[3:]), want, code))
    if len({case[2] for case in cases}) != len(cases):
        raise ValueError("%s: two cases share a name" % path)
    return cases


def acpica_marker(acpiexec, table_path, code):
    """ACPICA's first created USBC Integer's marker (or None), and its messages."""
    run = subprocess.run([acpiexec, "-di", "-b", "namespace", table_path], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    output = run.stdout + run.stderr
    values = {int(value, 16) for value in ACPICA_USBC.findall(output)}
    markers = [match.group(1)[0] for match in MARKER.finditer(code)]
    # A Field unit that took over a Name's node is listed as an Integer whose
    # value is no marker: it is no candidate's object.
    created = [marker for marker in markers if marker in values]
    notes = [line.strip() for line in output.splitlines() if ACPICA_NOTES.search(line)]
    return (created[0] if created else None), notes


def driver_markers(driver, paths):
    """The driver's marker (or None) per table, and its line, from one run over all tables."""
    run = subprocess.run([driver] + paths, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        raise RuntimeError("driver run failed (%d): %s" % (run.returncode, run.stderr))
    result = {}
    for line in run.stdout.splitlines():
        path, verdict, detail = line.split(" ", 2)
        result[path] = (int(detail, 16) if verdict == "marker" else None, verdict + " " + detail)
    missing = set(paths) - set(result)
    if missing:
        raise RuntimeError("driver gave no line for %s" % sorted(missing))
    return result


def show(marker):
    return "none" if marker is None else "%02X" % marker


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--acpiexec", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--notes", action="store_true", help="print ACPICA's messages for every case")
    args = parser.parse_args()
    cases = read_cases(args.cases)
    os.makedirs(args.work, exist_ok=True)
    paths = []
    for _, _, name, revision, _, code in cases:
        path = os.path.join(args.work, name + ".aml")
        with open(path, "wb") as file:
            file.write(make_table(code, revision))
        paths.append(path)
    driver = driver_markers(args.driver, paths)
    # Each acpiexec run idles about a second before it exits, with almost no
    # CPU time: run them side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        acpica_runs = list(pool.map(lambda case, path: acpica_marker(args.acpiexec, path, case[5]), cases, paths))
    failures = 0
    for (line, rule, name, _, want, code), path, (acpica, notes) in zip(cases, paths, acpica_runs):
        written, verdict = driver[path]
        faults = []
        if acpica != want[0]:
            faults.append("ACPICA's USBC is %s" % show(acpica))
        if written != want[1] or verdict.startswith("bad"):
            faults.append("the driver takes %s (%s)" % (show(written), verdict))
        status = "FAIL" if faults else "ok"
        expect = show(want[0]) if want[0] == want[1] else "%s:%s" % (show(want[0]), show(want[1]))
        print("%-4s rule %-3s %-36s expect %-7s %s" % (status, rule, name, expect, "; ".join(faults)))
        if faults:
            print("       at %s:%d" % (args.cases, line))
        if args.notes or faults:
            for note in notes:
                print("       acpiexec: " + note)
        failures += bool(faults)
    print("%d cases, %d failed" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
