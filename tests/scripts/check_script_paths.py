"""Every file a shell script of the project names by its place in the tree exists: a script that
moved (a demo step, a benchmark's helper) otherwise fails only when someone runs that branch.

Usage: check_script_paths.py ROOT
"""

import os
import pathlib
import re
import sys

# "$root/PATH" (scripts/common.sh's root), and PATH beside the script itself.
ROOTED = re.compile(r'"\$root/([^"$]+)"')
BESIDE = re.compile(r'\$\(dirname "(?:\$0|\$\{BASH_SOURCE\[0\]\})"\)/([^"$\s)]+)')
FOLDERS = ("scripts", "bench", "packaging", ".ci")


def missing(root):
    """(script, named path) of every path a script names that is not there."""
    out = []
    for folder in FOLDERS:
        for script in sorted((root / folder).rglob("*")):
            if not script.is_file() or not (script.suffix == ".sh" or script.name == "run"):
                continue
            text = script.read_text(encoding="utf-8", errors="replace")
            named = [root / m for m in ROOTED.findall(text)]
            named += [script.parent / m for m in BESIDE.findall(text)]
            out += [(script.relative_to(root), path) for path in named if not path.exists()]
    return out


if __name__ == "__main__":
    root = pathlib.Path(sys.argv[1]).resolve()
    gone = missing(root)
    for script, path in gone:
        print(f"{script}: names {os.path.relpath(path, root)}, which does not exist")
    print(f"{len(gone)} missing" if gone else "every path the scripts name exists")
    sys.exit(1 if gone else 0)
