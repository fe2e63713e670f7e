#!/usr/bin/env python3
"""Fails when a core/ file includes a core folder above its own, anything
outside core/ of this project (platform/, ui/, app/, ...), or a Qt header.

The order of the core folders is read from docs/architecture.md, the one
place that states it: the first line starting with "Layer order" holds the
folders, lowest first, joined by "<" inside backquotes.

Usage: check_layers.py [ROOT]   (ROOT holds core/ and docs/; default: the
checkout this script lives in)
"""
import os
import re
import sys

ORDER_DOC = os.path.join("docs", "architecture.md")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc", ".ipp")
# Top folders of the checkout that core/ must never reach into.
OUTSIDE_CORE = ("platform", "ui", "app", "tools", "tests", "bench")

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ORDER_RE = re.compile(r"^Layer order[^`]*`([^`]+)`")


class CheckError(Exception):
    pass


def read_order(root):
    path = os.path.join(root, ORDER_DOC)
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = ORDER_RE.match(line)
                if m:
                    order = [name.strip() for name in m.group(1).split("<")]
                    if not all(re.fullmatch(r"[a-z0-9_]+", name) for name in order):
                        raise CheckError(f"{ORDER_DOC}: unreadable layer order '{m.group(1)}'")
                    if len(set(order)) != len(order):
                        raise CheckError(f"{ORDER_DOC}: a folder appears twice in the layer order")
                    return order
    except OSError as e:
        raise CheckError(f"cannot read the layer order: {e}")
    raise CheckError(f"{ORDER_DOC}: no line starting with 'Layer order'")


def strip_block_comments(text):
    """Blanks /* */ comments (keeping line breaks) so an include written
    inside one is not taken for a real one."""
    return re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)


def is_qt_header(name):
    first = name.split("/")[0]
    return first.startswith("Q") or first.lower().startswith("qt")


def check_tree(root):
    """Returns the violations as lines 'file:line: include "x": why'."""
    order = read_order(root)
    rank = {name: i for i, name in enumerate(order)}
    core = os.path.join(root, "core")
    if not os.path.isdir(core):
        raise CheckError(f"no core/ folder under {root}")
    problems = []
    for folder in sorted(os.listdir(core)):
        if os.path.isdir(os.path.join(core, folder)) and folder not in rank:
            problems.append(f"core/{folder}: folder missing from the layer order in {ORDER_DOC}")
    for dirpath, dirnames, filenames in os.walk(core):
        dirnames.sort()
        for filename in sorted(filenames):
            if not filename.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, filename)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            parts = rel.split("/")
            if len(parts) < 3:
                problems.append(f"{rel}: file outside a layer folder of core/")
                continue
            own = parts[1]
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = strip_block_comments(f.read()).split("\n")
            for number, line in enumerate(lines, 1):
                m = INCLUDE_RE.match(line)
                if not m:
                    continue
                quote, name = m.groups()
                shown = f'{quote}{name}{">" if quote == "<" else chr(34)}'
                where = f"{rel}:{number}: include {shown}"
                if is_qt_header(name):
                    problems.append(f"{where}: Qt header in core/")
                    continue
                target = name
                if quote == '"' and not name.startswith("core/"):
                    # A quoted name is looked up beside the file first.
                    beside = os.path.normpath(os.path.join(dirpath, name))
                    if os.path.exists(beside) or ".." in name.split("/"):
                        target = os.path.relpath(beside, root).replace(os.sep, "/")
                tparts = target.split("/")
                if tparts[0] in OUTSIDE_CORE:
                    problems.append(f"{where}: core/ may not include {tparts[0]}/")
                    continue
                if tparts[0] != "core" or len(tparts) < 3:
                    continue
                other = tparts[1]
                if other == own:
                    continue
                if other not in rank:
                    problems.append(f"{where}: core/{other} is not in the layer order")
                elif own in rank and rank[other] > rank[own]:
                    problems.append(f"{where}: {own} may not include {other}, which comes after it")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    try:
        problems = check_tree(root)
    except CheckError as e:
        print(f"layer check: {e}", file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    if problems:
        print(f"layer check: {len(problems)} problem(s); the order is in {ORDER_DOC}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
