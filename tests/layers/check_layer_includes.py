#!/usr/bin/env python3
"""Fails when a layer of the core includes a header of a layer it does not declare.

Reads the layers.json the build writes (every layer and library with its folder, sources and
declared layers) and every `#include "DIR/..."` (or <DIR/...>) in each layer's files. A file belongs to the
target that lists it; a header to the target that lists the source beside it of the same stem;
a header without one to the one target with sources in its folder. A layer may include its own
files and those of the layers it declares, nothing else of the project; and no two folders'
layers may depend on each other, directly or round a cycle.
Usage: check_layer_includes.py BUILD/layers.json
"""
import json
import re
import sys
from pathlib import Path

# Both forms: the project root is on every include path, so <server/X.h> would reach it too.
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
HEADER_SUFFIXES = (".h", ".hpp")
SOURCE_SUFFIXES = (".cpp", ".cc", ".c")


def owners(targets):
    """Maps each file of the project a target owns to that target's name."""
    owner = {}
    folders = {}  # folder -> names of targets with sources directly in it
    for target in targets:
        for source in map(Path, target["sources"]):
            owner[source] = target["name"]
            folders.setdefault(source.parent, set()).add(target["name"])
            if source.suffix in SOURCE_SUFFIXES:
                for suffix in HEADER_SUFFIXES:
                    header = source.with_suffix(suffix)
                    if header.exists():
                        owner.setdefault(header, target["name"])
    return owner, folders


def owner_of(path, owner, folders):
    """The target that owns `path`, a set of candidates when its folder has several, or None."""
    if path in owner:
        return owner[path]
    candidates = folders.get(path.parent, set())
    if len(candidates) == 1:
        return next(iter(candidates))
    return candidates or None


def layer_files(layer, owner):
    return sorted(path for path, name in owner.items() if name == layer["name"])


def check(manifest):
    root = Path(manifest["root"])
    targets = manifest["targets"]
    owner, folders = owners(targets)
    # Header-only files of a layer (no source beside them) are found through its folders.
    for path in sorted(p for folder in folders for p in folder.iterdir()):
        if path.suffix in HEADER_SUFFIXES and path not in owner:
            candidate = owner_of(path, owner, folders)
            if isinstance(candidate, str):
                owner[path] = candidate
    faults = []
    for layer in (t for t in targets if t["kind"] == "layer"):
        allowed = {layer["name"], *layer["layers"]}
        for path in layer_files(layer, owner):
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = (root / match.group(1)).resolve()
                if not included.is_file() or root not in included.parents:
                    continue  # not a file of the project (a system header, a generated one)
                target = owner_of(included, owner, folders)
                where = f"{path.relative_to(root)}:{number}"
                what = match.group(1)
                if target is None:
                    faults.append(f"{where}: {layer['name']} includes {what}, "
                                  "which belongs to no target of the project")
                elif isinstance(target, set):
                    faults.append(f"{where}: {layer['name']} includes {what}, which could belong "
                                  f"to any of {', '.join(sorted(target))}: list it in the SOURCES "
                                  "of its own")
                elif target not in allowed:
                    faults.append(f"{where}: {layer['name']} includes {what} of {target}, "
                                  f"which it does not declare in LAYERS")
    return faults + folder_cycles(targets, root)


def folder_cycles(targets, root):
    """Folders whose layers depend on each other both ways, through any number of folders."""
    layers = {t["name"]: t for t in targets if t["kind"] == "layer"}
    folder = {name: Path(t["folder"]).relative_to(root).as_posix() for name, t in layers.items()}
    edges = {}
    for name, layer in layers.items():
        for other in layer["layers"]:
            if other in folder and folder[other] != folder[name]:
                edges.setdefault(folder[name], set()).add(folder[other])
    faults = []
    for start in sorted(edges):
        # A path back to the start folder is a cycle; report each one once, from its least name.
        stack = [(start, [start])]
        seen = set()
        while stack:
            here, path = stack.pop()
            for there in sorted(edges.get(here, ())):
                if there == start and min(path) == start:
                    faults.append("folders depend on each other: " + " -> ".join(path + [start]))
                elif there not in seen and there > start:
                    seen.add(there)
                    stack.append((there, path + [there]))
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    manifest = json.loads(Path(sys.argv[1]).read_text(encoding="utf-8"))
    layers = [t for t in manifest["targets"] if t["kind"] == "layer"]
    if not layers:
        print(f"{sys.argv[1]}: no layers", file=sys.stderr)
        return 1
    faults = check(manifest)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) in the includes of {len(layers)} layers")
        return 1
    print(f"every include of the {len(layers)} layers is of a layer they declare")
    return 0


if __name__ == "__main__":
    sys.exit(main())
