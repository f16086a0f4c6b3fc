#!/usr/bin/env python3
"""Checks the layer map of the back end: which folder under src/ may include which.

A folder is the directory of a source file. Every `#include "x/y.h"` of a file names the folder
it reaches (the directory of the included path; a bare "y.h" stays in the file's own folder).
An include of a folder that is not in the including folder's row below is a violation, so is a
folder that has no row, and so is a pair of folders that include each other. The rows
themselves must form no loop. Exits 1 on any violation, listing each one with the file.

    scripts/check-layers.py src
"""
import os
import re
import sys

# The map, low to high (docs/layers.md says the same in words). Each row lists every folder
# the folder may include; its own folder is always allowed.
LOWER = ["common", "crypto", "storage", "config", "core"]
SERVER_BASE = LOWER + ["server/transport", "server/records"]
ALLOWED = {
    "common": [],
    "platform/cng": [],
    "crypto": ["common"],
    "storage": ["common"],
    "storage/cipher_provider": ["platform/cng"],
    "storage/cipher_provider/include/openssl": [],
    "storage/cipher_provider/modules": [],
    "config": ["common"],
    "config/default_page": ["config", "common"],
    "config/packer": ["config", "common"],
    # The ports: the application handle and state, commands, IPC, window shell, tray, notifier,
    # credential store and the async runtime.
    "core": ["common", "crypto", "storage", "config"],
    # Adapters: each implements a port of core; none includes a feature.
    "platform/credentials": ["core", "common"],
    "platform/notify": ["core", "common"],
    "platform/tray": ["core", "common"],
    "platform/shell": ["core", "config", "common"],
    "platform/shell/updater": ["config", "common"],
    "platform/shell/bridge": ["platform/shell", "config/default_page", "config", "core", "common"],
    # The call engine of the desktop window (webrtcbin): nothing of ours but common.
    "platform/media": ["common"],
    "platform/shell/gtk": ["platform/shell", "platform/shell/updater", "platform/media", "config", "core", "common"],
    # Features: each may use core and lower features, never an adapter.
    "preview": LOWER,
    "server/transport": LOWER,
    "server/records": LOWER,
    "messaging": SERVER_BASE,
    "server/social": SERVER_BASE,
    "server/org": SERVER_BASE + ["server/social"],
    "server/link": SERVER_BASE + ["server/social", "server/org", "messaging"],
    # The composition root: the one folder that binds features to adapters.
    "app": [
        "common", "crypto", "storage", "config", "config/default_page", "core",
        "platform/credentials", "platform/notify", "platform/tray", "platform/shell",
        "platform/shell/bridge", "platform/shell/gtk", "platform/shell/updater", "platform/media",
        "preview", "server/transport", "server/records", "messaging", "server/social",
        "server/org", "server/link",
    ],
    # main.cpp
    ".": ["app", "core", "common"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")


def table_loops():
    """Rows that reach their own folder again through the table."""
    state = {}
    loops = []

    def visit(folder, path):
        if state.get(folder) == "done":
            return
        if state.get(folder) == "open":
            loops.append(" -> ".join(path[path.index(folder):] + [folder]))
            return
        state[folder] = "open"
        for below in ALLOWED.get(folder, []):
            visit(below, path + [folder])
        state[folder] = "done"

    for folder in ALLOWED:
        visit(folder, [])
    return loops


def folder_includes(root):
    """{(from, to): [file -> include, ...]} over every source file under root."""
    edges = {}
    for directory, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, name)
            source = os.path.relpath(directory, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    included = m.group(1)
                    target = os.path.dirname(included) if "/" in included else source
                    if target == source:
                        continue
                    rel = os.path.relpath(path, root)
                    edges.setdefault((source, target), []).append(f"{rel} includes {included}")
    return edges


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    problems = [f"the table loops: {loop}" for loop in table_loops()]
    edges = folder_includes(root)
    seen_folders = {source for source, _ in edges}
    for directory, _, files in os.walk(root):
        if any(n.endswith(SOURCE_SUFFIXES) for n in files):
            seen_folders.add(os.path.relpath(directory, root))
    for folder in sorted(seen_folders):
        if folder not in ALLOWED:
            problems.append(f"{folder}: no row in the layer map (scripts/check-layers.py)")
    for (source, target), where in sorted(edges.items()):
        if source in ALLOWED and target not in ALLOWED[source]:
            problems.append(f"{source} may not include {target}: " + "; ".join(where))
        if (target, source) in edges and source < target:
            problems.append(f"{source} and {target} include each other")
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"layer map: {len(edges)} folder links checked, none against the map")
    return 0


if __name__ == "__main__":
    sys.exit(main())
