#!/usr/bin/env python3
"""Every file a README names exists in the source tree.

usage: check_readme_paths.py SOURCE_DIR

Reads every README.md of the tree (build folders and .git left out), outside
``` blocks (command examples), and checks two kinds of names. Each resolves
against the README's own folder first, then against the tree's root:

1. The target of a Markdown link [text](target), unless it is a URL
   ("scheme:") or a bare "#anchor"; an "#anchor" after a path is dropped.
2. A `backticked` name that looks like a path of the tree. Of a command
   (`scripts/test.sh -L unit`) that is its first word, when that holds a
   "/". The name has no blank and none of * < > { } $ … | = (wildcards,
   placeholders, options); it does not start with / - or ~, and its first
   segment is not build or build-* (build outputs). Then it counts as a path
   when it holds a "/" and its first segment is ".." or names an entry of
   the README's folder or of the root (`tests/fixtures/x.asl`, and in
   tests/README.md `fixtures/x.asl`; not `0:31.0/x`, `opt/ovmf-bench/case`),
   or when, without a "/", it ends in an extension of files kept in the
   tree (SOURCE_SUFFIXES) and does not start with "."; such a bare name must
   be a file of the README's folder or of some folder of the tree.

So a part of a name that stands for many is written in angle brackets
(`scripts/packages/<layer>.txt`); build outputs (`SetupAcpiPatchDxe.efi`)
and files of other systems (`/usr/share/OVMF/...`) are not checked, and a
path whose first segment is itself misspelt is not seen as a path. Each
failure is printed with its README and line; the exit status is 1 if any.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".py", ".sh", ".cmake", ".txt", ".tsv", ".md", ".asl", ".json", ".gp",
                   ".inf", ".dsc", ".fdf", ".xz")
SKIP_DIRS = {".git"}
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
CODE = re.compile(r"`([^`\n]+)`")
NOT_A_PATH = re.compile(r"[\s*<>{}$…|=]")


def tree_files(root):
    """Every file of the tree, relative to root; build folders left out."""
    files = set()
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not (rel == "." and d.startswith("build"))]
        for name in names:
            files.add(os.path.normpath(os.path.join(rel, name)))
    return files


def readmes(files):
    return sorted(f for f in files if os.path.basename(f) == "README.md")


def exists(root, folder, name):
    """Whether name resolves to a file or folder from the README's folder or the root."""
    name = name.rstrip("/")
    return any(os.path.exists(os.path.join(root, base, name)) for base in (folder, ""))


def path_like(root, folder, name):
    """Whether a backticked name is one this check holds to existing (see the head comment)."""
    first = name.split("/", 1)[0]
    if NOT_A_PATH.search(name) or name.startswith(("/", "-", "~")) or "://" in name:
        return False
    if "/" in name and (first == "build" or first.startswith("build-")):
        return False  # a build output
    if "/" not in name and name.startswith("."):
        return False  # an extension alone: "`.asl` files"
    if "/" in name:
        if first == "..":
            return True
        return first not in ("", ".") and any(os.path.exists(os.path.join(root, base, first))
                                              for base in (folder, ""))
    return name.endswith(SOURCE_SUFFIXES)


def check(root):
    files = tree_files(root)
    basenames = {os.path.basename(f) for f in files}
    failures = []
    checked = 0
    for readme in readmes(files):
        folder = os.path.dirname(readme)
        with open(os.path.join(root, readme), encoding="utf-8") as f:
            lines = f.read().split("\n")
        in_block = False
        for number, line in enumerate(lines, 1):
            if line.lstrip().startswith("```"):
                in_block = not in_block  # a command example, not a claim about the tree
                continue
            if in_block:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target) or target.startswith("#"):
                    continue
                target = target.split("#", 1)[0]
                checked += 1
                if not exists(root, folder, target):
                    failures.append("%s:%d: link to %s, which is not in the tree" % (readme, number, target))
            for name in CODE.findall(line):
                words = name.split()
                if len(words) > 1 and "/" in words[0]:
                    name = words[0]  # a command run from the tree: its program
                if not path_like(root, folder, name):
                    continue
                checked += 1
                if "/" in name:
                    ok = exists(root, folder, name)
                else:
                    ok = exists(root, folder, name) or name in basenames
                if not ok:
                    failures.append("%s:%d: `%s`, which is not in the tree" % (readme, number, name))
    return failures, checked


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    failures, checked = check(root)
    for failure in failures:
        print(failure)
    names = len(readmes(tree_files(root)))
    if names == 0:
        print("no README.md under %s" % root)
        return 1
    print("%d README files, %d names checked, %d not in the tree" % (names, checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
