#!/usr/bin/env python3
"""Holds the tree's text files to .editorconfig: UTF-8, LF line ends, a final
newline, no trailing whitespace, and indentation by spaces (tabs in Makefiles
only). Names each file and line that is not, and exits 1 if there is one.

Usage: check_text.py [root]   (default: the tree this script is in)

Left out: build trees, and the fuzz targets' seeds (bytes, not text). A file
with a NUL byte is not text and is left out too.
"""
import fnmatch
import os
import subprocess
import sys

SKIPPED = ["build/*", "fuzz/*/corpus/*"]
TABS_ALLOWED = ["Makefile", "makefile", "GNUmakefile", "*.mk"]


def tree_files(root):
    """The files git tracks or would track below root; outside a checkout,
    every file but those of hidden folders."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             capture_output=True, check=True).stdout
        return sorted(set(p for p in out.decode("utf-8").split("\0") if p))
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".") or d == ".ci"]
            for name in names:
                files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
        return sorted(files)


def check(root, rel, problems):
    path = os.path.join(root, rel)
    if not os.path.isfile(path) or os.path.islink(path):
        return
    with open(path, "rb") as f:
        data = f.read()
    if b"\0" in data or not data:
        return
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data[:e.start].count(b"\n") + 1
        problems.append("%s:%d: not UTF-8" % (rel, line))
        return
    tabs_allowed = any(fnmatch.fnmatch(os.path.basename(rel), p) for p in TABS_ALLOWED)
    if not text.endswith("\n"):
        problems.append("%s:%d: no newline at the end" % (rel, text.count("\n") + 1))
    for number, line in enumerate(text.split("\n"), 1):
        if line.endswith("\r"):
            problems.append("%s:%d: CR LF line end" % (rel, number))
            line = line[:-1]
        if line != line.rstrip(" \t\f\v"):
            problems.append("%s:%d: trailing whitespace" % (rel, number))
        indent = line[:len(line) - len(line.lstrip(" \t"))]
        if "\t" in indent and not tabs_allowed:
            problems.append("%s:%d: tab in the indentation" % (rel, number))


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    files = [f for f in tree_files(root) if not any(fnmatch.fnmatch(f, p) for p in SKIPPED)]
    for rel in files:
        check(root, rel, problems)
    for p in problems:
        print(p)
    if problems:
        print("check_text: %d problem(s)" % len(problems), file=sys.stderr)
        return 1
    print("check_text: %d text files hold" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
