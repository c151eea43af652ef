#!/usr/bin/env python3
"""Fails when a layer of the core includes a header of a layer it does not declare.

Reads the layers.json the build writes (every layer and library with its folder, sources and
declared layers or linked libraries) and every `#include "DIR/..."` (or <DIR/...>) in each
target's files. A file belongs to the target that lists it; a header to the target that lists the
source beside it of the same stem; a header without one to the one target with sources in its
folder. A layer may include its own files and those of the layers it declares, nothing else of
the project; a library outside the core its own, those of the libraries it links (and theirs),
and every layer when it links the core. No two folders' layers may depend on each other,
directly or round a cycle. And no mail client's store includes another's: a folder under
mailclient/ includes of the others only common/, and common/ includes none of them.
Usage: check_layer_includes.py BUILD/layers.json
"""
import json
import re
import sys
from pathlib import Path

# Both forms: the project root is on every include path, so <server/X.h> would reach it too.
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
HEADER_SUFFIXES = (".h", ".hpp")
# The folder of the stores, one folder each, and the one of them that every store may use.
STORES = Path("mailclient")
SHARED = "common"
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


def allowed_targets(target, targets):
    """The targets whose files `target` may include."""
    if target["kind"] == "layer":
        return {target["name"], *target["layers"]}
    by_name = {t["name"]: t for t in targets}
    allowed, todo = {target["name"]}, list(target["layers"])
    while todo:
        name = todo.pop()
        if name in allowed:
            continue
        allowed.add(name)
        if name.startswith("quillary_core"):
            allowed.update(t["name"] for t in targets if t["kind"] == "layer")
        elif name in by_name and by_name[name]["kind"] == "library":
            todo.extend(by_name[name]["layers"])
    return allowed


def store_of(path, root):
    """The store folder under mailclient/ that `path` lies in, or None."""
    try:
        parts = path.relative_to(root / STORES).parts
    except ValueError:
        return None
    return parts[0] if len(parts) > 1 else None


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
    for layer in targets:
        allowed = allowed_targets(layer, targets)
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
                store, other = store_of(path, root), store_of(included, root)
                if store and other and other != store and other != SHARED:
                    shared = (STORES / SHARED).as_posix()
                    who = f"{shared}/" if store == SHARED else f"the {store} store"
                    faults.append(f"{where}: {who} includes {what} of the {other} store: no store "
                                  f"includes another (what they share goes to {shared}/)")
                    continue
                if target is None:
                    faults.append(f"{where}: {layer['name']} includes {what}, "
                                  "which belongs to no target of the project")
                elif isinstance(target, set):
                    faults.append(f"{where}: {layer['name']} includes {what}, which could belong "
                                  f"to any of {', '.join(sorted(target))}: list it in the SOURCES "
                                  "of its own")
                elif target not in allowed:
                    declares = "LAYERS" if layer["kind"] == "layer" else "its libraries"
                    faults.append(f"{where}: {layer['name']} includes {what} of {target}, "
                                  f"which it does not declare in {declares}")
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
        print(f"{len(faults)} fault(s) in the includes of {len(manifest['targets'])} targets")
        return 1
    print(f"every include of the {len(layers)} layers and {len(manifest['targets']) - len(layers)} "
          "libraries is of a target they declare, and no store includes another")
    return 0


if __name__ == "__main__":
    sys.exit(main())
