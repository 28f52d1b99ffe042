#!/usr/bin/python3
"""Runs the worked example of tools/Preflight/README.md as a reader would, from a
checkout after scripts/build.sh alone, and compares each command's output with
the text the document shows ("..." stands for any lines, "…" within a line for
any text).
usage: check_doc_example.py DOC SOURCE_DIR RELEASE_BIN_DIR"""

import os
import re
import subprocess
import sys
import tempfile

START, END = "## Worked example", "## Trying the patched table"


def commands(doc, start=START, end=END):
    """[(command, [expected lines])] from the fenced blocks between the
    headings start and end."""
    with open(doc) as f:
        text = f.read()
    text = text[text.index(start):text.index(end)]
    result = []
    for block in re.findall(r"^```\n(.*?)^```", text, re.M | re.S):
        lines = block.splitlines()
        if not lines or not lines[0].startswith("$ "):
            continue  # ASL, not a session
        index = 0
        while index < len(lines):
            command = lines[index][2:]
            while command.endswith("\\"):
                index += 1
                command = command[:-1] + lines[index].strip()
            index += 1
            expected = []
            while index < len(lines) and not lines[index].startswith("$ "):
                expected.append(lines[index].rstrip())
                index += 1
            result.append((command, expected))
    return result


def line_matches(expected, actual):
    """One line; "…" within it takes any text (a time, an address)."""
    return re.fullmatch(".*".join(re.escape(part) for part in expected.split("…")), actual) is not None


def matches(expected, actual):
    """expected lines against actual ones; "..." takes any run of lines, and an
    excerpt that starts with "..." may be followed by more lines."""
    if expected and expected[0] == "..." and "..." not in expected[1:]:
        shown = expected[1:]
        return any(all(map(line_matches, shown, actual[i:i + len(shown)]))
                   for i in range(len(actual) - len(shown) + 1))
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and line_matches(expected[0], actual[0]) and matches(expected[1:], actual[1:])


def main():
    doc, source, release_bin = sys.argv[1:4]
    failures, status = 0, 0
    with tempfile.TemporaryDirectory() as work:
        # The reader's checkout: the docs, and the release tools in build/bin.
        os.symlink(os.path.join(source, "docs"), os.path.join(work, "docs"))
        os.makedirs(os.path.join(work, "build"))
        os.symlink(release_bin, os.path.join(work, "build", "bin"))
        steps = commands(doc)
        if len(steps) < 8:
            print("FAIL only %d commands found in the worked example" % len(steps))
            return 1
        for command, expected in steps:
            if command == "echo $?":
                actual = [str(status)]
            else:
                run = subprocess.run(["bash", "-c", command], cwd=work, capture_output=True, text=True)
                status = run.returncode
                actual = [l.rstrip() for l in run.stdout.splitlines()]
                if run.stderr and command.startswith("build/bin/"):  # the tools report on stdout
                    actual.append("stderr: " + run.stderr.strip())
            if matches(expected, actual):
                print("ok   $ " + command)
            else:
                failures += 1
                print("FAIL $ %s\n  the document shows:\n    %s\n  the tool printed:\n    %s"
                      % (command, "\n    ".join(expected), "\n    ".join(actual)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
