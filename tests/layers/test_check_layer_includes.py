#!/usr/bin/env python3
"""The include check on a small made-up project: it names the file and line of an undeclared
include, accepts declared ones and a layer's own, and finds folders that depend on each other."""
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).with_name("check_layer_includes.py")


class CheckLayerIncludesTest(unittest.TestCase):
    def run_check(self, files, layers):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            for name, text in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            targets = [{"name": name, "kind": kind, "folder": str(root / where),
                        "layers": declared, "sources": [str(root / s) for s in sources]}
                       for name, kind, where, declared, sources in layers]
            (root / "layers.json").write_text(json.dumps({"root": str(root), "targets": targets}))
            done = subprocess.run([sys.executable, str(CHECK), str(root / "layers.json")],
                                  capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_cases(self):
        files = {
            "base/Base.h": "#pragma once\n", "base/Base.cpp": '#include "base/Base.h"\n',
            "base/Only.h": "#pragma once\n",
            "mid/Mid.h": '#pragma once\n#include "base/Only.h"\n',
            "mid/Mid.cpp": '#include "mid/Mid.h"\n#include <vector>\n',
            "top/Top.h": "#pragma once\n", "top/Top.cpp": '#include "mid/Mid.h"\n',
            "tool/Tool.h": "#pragma once\n", "tool/Tool.cpp": "",
        }
        base = ("base", "layer", "base", [], ["base/Base.cpp"])
        tool = ("tool", "library", "tool", [], ["tool/Tool.cpp"])
        cases = [
            # (what, mid declares, top declares, extra include in Top.cpp, expected lines)
            ("declared", ["base"], ["mid"], "", []),
            ("undeclared header, header-only", [], ["mid"], "",
             ["mid/Mid.h:2: mid includes base/Only.h of base, which it does not declare"]),
            ("undeclared through no other", ["base"], ["mid"], '#include "base/Base.h"\n',
             ["top/Top.cpp:2: top includes base/Base.h of base, which it does not declare"]),
            ("a library outside the core", ["base"], ["mid"], '#include <tool/Tool.h>\n',
             ["top/Top.cpp:2: top includes tool/Tool.h of tool, which it does not declare"]),
            ("folders both ways", ["base", "top"], ["mid"], "",
             ["folders depend on each other: mid -> top -> mid"]),
        ]
        for what, mid_layers, top_layers, extra, expected in cases:
            with self.subTest(what):
                source = dict(files)
                source["top/Top.cpp"] += extra
                status, out = self.run_check(source, [
                    base, tool, ("mid", "layer", "mid", mid_layers, ["mid/Mid.cpp"]),
                    ("top", "layer", "top", top_layers, ["top/Top.cpp"])])
                self.assertEqual(status, 1 if expected else 0, out)
                for line in expected:
                    self.assertIn(line, out)


if __name__ == "__main__":
    unittest.main()
