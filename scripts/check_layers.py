#!/usr/bin/env python3
"""Holds the tree to its layering.

The subsystems stand in the layers below, lowest first. A subsystem builds on
subsystems of lower layers only, and on those it names in its
cn_add_subsystem(... DEPS ...) call of CMakeLists.txt. This reports, as
file:line, every

  - DEPS entry that names a subsystem of the same or a higher layer, or one
    whose headers the subsystem (its folder and the exported headers it
    implements) never includes,
  - #include of a subsystem's header (its folder, or the exported header it
    implements) that runs up the layers, or across into a subsystem the
    includer does not name in DEPS,
  - #include in include/ of anything but include/'s own headers, and of
    tests/, bench/ or fuzz/ code from the module or its tools,
  - preprocessor test of the operating system outside platform/ (the seam) and
    the folders named for one system (posix/, win32/).

Usage: check_layers.py [source root]   (default: the tree this script is in)
"""
import os
import re
import sys

# The layering, lowest first; subsystems of one layer do not build on each
# other.
LAYERS = [
    ["platform"],
    ["kernel", "crypto", "proxy"],
    ["codec"],
    ["network", "login"],
    ["bridge"],
]

# The exported headers (include/) and the subsystem that implements each. None:
# records, constants and the export macro, which any layer may use. "module":
# the whole interface, for the module's users only.
EXPORTED_OWNERS = {
    "ClientNetwork.h": "module",
    "kernel.h": "kernel",
    "cn/export.h": None,
    "cn/package.h": None,
    "cn/proxycfg.h": None,
    "cn/buffers.h": "network",
    "cn/network.h": "network",
    "cn/login.h": "login",
    "cn/bridge.h": "bridge",
    "cn/version.h": "kernel",
}

# The one exported header that tests the system: the export macro differs on
# Windows.
OS_TEST_ALLOWED = {"include/cn/export.h"}
OS_FOLDERS = {"platform", "posix", "win32"}
OS_MACROS = re.compile(
    r"\b(_WIN32|_WIN64|__WIN32__|WIN32|_WINDOWS|__CYGWIN__|__MINGW32__|__MINGW64__|"
    r"__linux__|__linux|__gnu_linux__|linux|__unix__|__unix|unix|__APPLE__|__MACH__|"
    r"__FreeBSD__|__NetBSD__|__OpenBSD__|__DragonFly__|__sun|__ANDROID__|_POSIX_VERSION)\b")
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp")
NOT_MODULE = {"tests", "bench", "fuzz"}
SKIPPED_TOP = {"build", "docs", "examples"}

LAYER_OF = {name: i for i, layer in enumerate(LAYERS) for name in layer}


def read_deps(root, problems):
    """The DEPS of each cn_add_subsystem call, and the line it stands on."""
    path = os.path.join(root, "CMakeLists.txt")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    deps, lines = {}, {}
    for m in re.finditer(r"cn_add_subsystem\(\s*(\w+)\s*(?:DEPS\b([^)]*))?\)", text):
        line = text.count("\n", 0, m.start()) + 1
        name = m.group(1)
        names = [d[3:] if d.startswith("cn_") else d for d in (m.group(2) or "").split()]
        deps[name] = set(names)
        lines[name] = line
        where = "CMakeLists.txt:%d" % line
        if name not in LAYER_OF:
            problems.append("%s: subsystem %s stands in no layer of scripts/check_layers.py" % (where, name))
            continue
        for dep in names:
            if dep not in LAYER_OF:
                problems.append("%s: %s names %s, which is no subsystem" % (where, name, dep))
            elif LAYER_OF[dep] >= LAYER_OF[name]:
                problems.append("%s: %s (layer %d) names %s (layer %d): DEPS run down the layers only"
                                % (where, name, LAYER_OF[name], dep, LAYER_OF[dep]))
    for name in LAYER_OF:
        if name not in deps:
            problems.append("CMakeLists.txt: no cn_add_subsystem(%s ...) for a subsystem of the layers" % name)
    return deps, lines


def source_files(root):
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top in SKIPPED_TOP or not os.path.isdir(os.path.join(root, top)):
            continue
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def logical_lines(path):
    """(line number, text) of each line, continuation lines joined."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        start, text = i + 1, lines[i]
        while text.endswith("\\") and i + 1 < len(lines):
            i += 1
            text = text[:-1] + " " + lines[i]
        yield start, text
        i += 1


def owner_of(root, target):
    """The subsystem an include of target reaches (None: any layer's), or a
    string starting with '!' that says why it is wrong."""
    if ".." in target.split("/"):
        return "!climbs out of its folder with '..'"
    first = target.split("/")[0]
    if first in LAYER_OF and "/" in target:
        return first
    if os.path.isfile(os.path.join(root, "include", target)):
        if target not in EXPORTED_OWNERS:
            return "!include/%s has no owner in scripts/check_layers.py" % target
        return EXPORTED_OWNERS[target]
    if first in NOT_MODULE and "/" in target:
        return "!the module and its tools never include %s/ code" % first
    return None  # a header of the system, or beside the file


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    deps, deps_lines = read_deps(root, problems)
    reached = {}  # subsystem -> the other subsystems its includes reach
    for rel in source_files(root):
        parts = rel.split("/")
        top = parts[0]
        here = top if top in LAYER_OF else None
        os_free = not (OS_FOLDERS & set(parts[:-1])) and rel not in OS_TEST_ALLOWED
        for number, text in logical_lines(os.path.join(root, rel)):
            where = "%s:%d" % (rel, number)
            cond = CONDITIONAL.match(text)
            if cond and os_free:
                m = OS_MACROS.search(cond.group(2).split("//")[0])
                if m:
                    problems.append("%s: tests the system (%s) outside platform/" % (where, m.group(1)))
            inc = INCLUDE.match(text)
            if not inc:
                continue
            target = inc.group(2).strip()
            if top == "include":
                if inc.group(1) == '"' and not os.path.isfile(os.path.join(root, "include", target)):
                    problems.append("%s: the exported headers include only each other, not %s" % (where, target))
                    continue
                here = EXPORTED_OWNERS.get("/".join(parts[1:]))
                if here in (None, "module"):
                    continue
            elif top == "tools":
                if target.split("/")[0] in NOT_MODULE and "/" in target:
                    problems.append("%s: a tool includes %s" % (where, target))
                continue
            elif here is None:
                continue
            owner = owner_of(root, target)
            if owner is None or owner == here:
                continue
            if owner.startswith("!"):
                problems.append("%s: %s %s" % (where, target, owner[1:]))
                continue
            reached.setdefault(here, set()).add(owner)
            if owner == "module":
                problems.append("%s: %s (the whole interface) is for the module's users, not %s"
                                % (where, target, here))
            elif LAYER_OF[owner] > LAYER_OF[here]:
                problems.append("%s: %s runs up the layers (%s, layer %d, includes %s, layer %d)"
                                % (where, target, here, LAYER_OF[here], owner, LAYER_OF[owner]))
            elif owner not in deps.get(here, ()):
                problems.append("%s: %s reaches %s, which %s does not name in DEPS (CMakeLists.txt)"
                                % (where, target, owner, here))
    for name in sorted(deps):
        for dep in sorted(deps[name] - reached.get(name, set())):
            if dep in LAYER_OF:
                problems.append("CMakeLists.txt:%d: %s names %s in DEPS but includes none of its headers"
                                % (deps_lines[name], name, dep))
    for p in problems:
        print(p)
    if problems:
        print("check_layers: %d problem(s)" % len(problems), file=sys.stderr)
        return 1
    print("check_layers: %s hold" % " < ".join("/".join(layer) for layer in LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
