#!/usr/bin/python3
"""Checks the unpacked DSDT corpus against MANIFEST.tsv, before any test reads it.

  check DIR MANIFEST     every file in DIR is listed, every listed file is in DIR,
                         with its size and SHA-256; each is a DSDT whose Length is
                         its size and whose bytes sum to zero
  damage DIR MANIFEST    the check must catch each kind of damage, done to copies
                         of a few tables in a scratch folder

Standard library only. Exit 0 when all holds, 1 with one line per problem.
"""

import hashlib
import os
import shutil
import struct
import sys
import tempfile

HEADER_SIZE = 36


def read_manifest(path):
    """{file name: (bytes, sha256)} from the hwid/bytes/sha256/kind table, in
    the table's order."""
    rows = {}
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        if header[:3] != ["hwid", "bytes", "sha256"]:
            raise SystemExit("%s: unexpected header %r" % (path, header))
        for number, line in enumerate(f, start=2):
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                raise SystemExit("%s:%d: too few fields" % (path, number))
            if fields[0] + ".dat" in rows:
                raise SystemExit("%s:%d: %s listed twice" % (path, number, fields[0]))
            rows[fields[0] + ".dat"] = (int(fields[1]), fields[2].lower())
    return rows


def table_problems(name, data, size, sha256):
    problems = []
    if len(data) != size:
        problems.append("%s: %d bytes, the manifest says %d" % (name, len(data), size))
    if hashlib.sha256(data).hexdigest() != sha256:
        problems.append("%s: SHA-256 differs from the manifest" % name)
    if len(data) < HEADER_SIZE:
        problems.append("%s: shorter than a table header" % name)
        return problems
    if data[0:4] != b"DSDT":
        problems.append("%s: signature %r, not DSDT" % (name, data[0:4]))
    length = struct.unpack_from("<I", data, 4)[0]
    if length != len(data):
        problems.append("%s: Length %d, file size %d" % (name, length, len(data)))
    if sum(data) % 256 != 0:
        problems.append("%s: bytes sum to 0x%02X, not zero" % (name, sum(data) % 256))
    return problems


def check(folder, manifest):
    rows = read_manifest(manifest)
    present = set(os.listdir(folder))
    problems = ["%s: listed in the manifest, missing from %s" % (n, folder) for n in sorted(set(rows) - present)]
    problems += ["%s: in %s, not in the manifest" % (n, folder) for n in sorted(present - set(rows))]
    for name in sorted(set(rows) & present):
        with open(os.path.join(folder, name), "rb") as f:
            problems += table_problems(name, f.read(), *rows[name])
    return problems, len(rows)


def cmd_check(folder, manifest):
    problems, count = check(folder, manifest)
    for p in problems:
        print(p)
    if problems:
        print("%d problems in the corpus" % len(problems))
        return 1
    print("%d tables match %s" % (count, manifest))
    return 0


def cmd_damage(folder, manifest):
    """Each damage, on a fresh copy of three tables, must give its own message."""
    rows = read_manifest(manifest)
    names = sorted(rows)[:3]
    victim = names[0]

    def flip_body_byte(data):
        data[len(data) // 2] ^= 0x01
        return data

    def rebalanced(data):
        # A changed byte with a balanced checksum still differs from the manifest.
        data[len(data) // 2] ^= 0x01
        data[9] = (data[9] - sum(data)) % 256
        return data

    def signature(data):
        data[0:4] = b"SSDT"
        return data

    def length_field(data):
        struct.pack_into("<I", data, 4, len(data) + 1)
        return data

    def truncated(data):
        return data[:-1]

    cases = [
        ("a flipped byte", flip_body_byte, "bytes sum to"),
        ("a flipped byte, checksum rebalanced", rebalanced, "SHA-256 differs"),
        ("another signature", signature, "not DSDT"),
        ("a Length that is not the file size", length_field, "Length %d" % (rows[victim][0] + 1)),
        ("a truncated file", truncated, "bytes, the manifest says"),
        ("a missing file", None, "missing from"),
        ("a file the manifest does not list", "extra", "not in the manifest"),
    ]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for what, damage, expected in cases:
            tables = os.path.join(scratch, "tables")
            shutil.rmtree(tables, ignore_errors=True)
            os.makedirs(tables)
            part = os.path.join(scratch, "MANIFEST.tsv")
            with open(manifest, encoding="utf-8") as src, open(part, "w", encoding="utf-8") as dst:
                lines = src.readlines()
                dst.write(lines[0])
                dst.writelines(l for l in lines[1:] if l.split("\t")[0] + ".dat" in names)
            for name in names:
                shutil.copyfile(os.path.join(folder, name), os.path.join(tables, name))
            if check(tables, part)[0]:
                failures.append("undamaged copies do not pass: %s" % check(tables, part)[0])
                break
            target = os.path.join(tables, victim)
            if damage is None:
                os.remove(target)
            elif damage == "extra":
                shutil.copyfile(target, os.path.join(tables, "000000000000.dat"))
            else:
                with open(target, "rb") as f:
                    data = damage(bytearray(f.read()))
                with open(target, "wb") as f:
                    f.write(data)
            problems = check(tables, part)[0]
            if not any(expected in p for p in problems):
                failures.append("%s: not caught as \"%s\" (got %s)" % (what, expected, problems))
            else:
                print("caught %s: %s" % (what, "; ".join(problems)))
    for f in failures:
        print(f)
    return 1 if failures else 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("check", "damage"):
        raise SystemExit(__doc__)
    command, folder, manifest = sys.argv[1:]
    sys.exit(cmd_check(folder, manifest) if command == "check" else cmd_damage(folder, manifest))


if __name__ == "__main__":
    main()
