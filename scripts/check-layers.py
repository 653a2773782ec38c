#!/usr/bin/env python3
"""Refuses an include that looks up the library's layer stack.

Each folder of src/ is one layer and may include only itself and the layers below it:

    runtime -> math -> records -> capture, network, serial -> connections -> engine
            -> firmware -> api

and, above the api, the optional components that are libraries of their own on top of the
public headers alone (the motion stream, QvStream): they may include no folder of src/ but
their own.

Public headers (quvo/...) may be included anywhere. The few edges that the code still
has and that are being taken out are listed in KNOWN, each with the reason it goes; the
check fails on any other upward include and on a KNOWN edge that no longer exists (so
the list only shrinks). Prints one line per offending include and exits 1.
"""
import os
import re
import sys

# Folder -> layer name, and what each layer may include (besides itself).
FOLDERS = {
    "runtime": "runtime",
    "math": "math",
    "QvRecords": "records",
    "QvCapture": "capture",
    "QvNetwork": "network",
    "QvSerialPort": "serial",
    "QvConnection": "connections",
    "engine": "engine",
    "QVFWUpdate": "firmware",
    "api": "api",
    "QvStream": "stream",
}
BELOW = {
    "runtime": set(),
    "math": {"runtime"},
    "records": {"runtime", "math"},
    "capture": {"runtime", "math", "records"},
    "network": {"runtime", "math", "records"},
    "serial": {"runtime", "math", "records"},
    "connections": {"runtime", "math", "records", "capture", "network", "serial"},
    "engine": {"runtime", "math", "records", "capture", "network", "serial", "connections"},
    "firmware": {"runtime", "math", "records", "capture", "network", "serial", "connections", "engine"},
    "api": {"runtime", "math", "records", "capture", "network", "serial", "connections", "engine", "firmware"},
    # Built on the public C API only (quvo/...), so that it links against the shared library.
    "stream": set(),
}
# (including file, included folder): why it is still there.
KNOWN = {}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.join(top, "src")
    failures = []
    seen_known = set()
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in FOLDERS:
            failures.append(f"src/{folder}: a folder the layer table does not know; add it to scripts/check-layers.py")
            continue
        layer = FOLDERS[folder]
        for root, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cc")):
                    continue
                file_path = os.path.join(root, name)
                rel = os.path.relpath(file_path, top)
                with open(file_path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or m.group(1) == "quvo":
                            continue
                        target = FOLDERS.get(m.group(1))
                        if target is None or target == layer or target in BELOW[layer]:
                            continue
                        if (rel, m.group(1)) in KNOWN:
                            seen_known.add((rel, m.group(1)))
                            continue
                        failures.append(f"{rel}:{number}: the {layer} layer includes {m.group(1)}/, a layer above it")
    for edge in sorted(set(KNOWN) - seen_known):
        failures.append(f"{edge[0]}: no longer includes {edge[1]}/; take the edge out of KNOWN in scripts/check-layers.py")
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
