#!/usr/bin/env python3
"""Prints the folder -> folder includes of halverin/ and fails on a cycle.

Production files (every .h and .cpp but the tests) make the graph, which must
have no cycle. Test files (*_test.cpp, *_fuzz.cpp and everything in testing/)
may include any folder, but no production file may include one of them.
Exit status: 0 clean, 1 a cycle or a production file including test code.
"""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"halverin/([^"]+)"', re.M)
TESTING = "testing"


def folder_of(rel):
    parts = pathlib.PurePosixPath(rel).parts
    return parts[0] if len(parts) > 1 else "."


def is_test(rel):
    name = pathlib.PurePosixPath(rel).name
    return (folder_of(rel) == TESTING or name.endswith("_test.cpp")
            or name.endswith("_fuzz.cpp"))


def scan(root):
    """(production edges, test edges, faults): edges map folder -> {folder: [file -> header]}."""
    edges, test_edges, faults = {}, {}, []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        src = folder_of(rel)
        for header in INCLUDE.findall(path.read_text(errors="replace")):
            dst = folder_of(header)
            if not is_test(rel) and is_test(header):
                faults.append(f"{rel} includes test code halverin/{header}")
            if dst == src:
                continue
            table = test_edges if is_test(rel) else edges
            table.setdefault(src, {}).setdefault(dst, []).append(f"{rel} -> {header}")
    return edges, test_edges, faults


def cycles(edges):
    """Every strongly connected set of more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, {})):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    nodes = set(edges) | {d for targets in edges.values() for d in targets}
    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent / "halverin"))
    parser.add_argument("--files", action="store_true", help="list the includes behind each edge")
    parser.add_argument("--tests", action="store_true", help="print the test files' edges too")
    args = parser.parse_args()
    edges, test_edges, faults = scan(pathlib.Path(args.root))

    def show(table, label):
        for src in sorted(table):
            for dst in sorted(table[src]):
                print(f"{label}{src} -> {dst} ({len(table[src][dst])})")
                if args.files:
                    for line in table[src][dst]:
                        print(f"      {line}")

    show(edges, "")
    if args.tests:
        show(test_edges, "test: ")
    status = 0
    for fault in faults:
        print(f"error: {fault}", file=sys.stderr)
        status = 1
    for group in cycles(edges):
        inner = [f"{s} -> {d}" for s in group for d in sorted(edges.get(s, {})) if d in group]
        print(f"error: cycle among {', '.join(group)}: {'; '.join(inner)}", file=sys.stderr)
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
