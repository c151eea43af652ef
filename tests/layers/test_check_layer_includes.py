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

    def test_stores_and_libraries(self):
        files = {
            "base/Base.h": "#pragma once\n", "base/Base.cpp": "",
            "mailclient/common/Lock.h": "#pragma once\n", "mailclient/common/Lock.cpp": "",
            "mailclient/one/One.h": "#pragma once\n",
            "mailclient/one/One.cpp": '#include "mailclient/common/Lock.h"\n',
            "mailclient/two/Two.h": "#pragma once\n", "mailclient/two/Two.cpp": "",
            "mailclient/Table.cpp": '#include "mailclient/one/One.h"\n#include "mailclient/two/Two.h"\n',
            "lib/Lib.h": "#pragma once\n", "lib/Lib.cpp": '#include "base/Base.h"\n',
            "other/Other.h": "#pragma once\n", "other/Other.cpp": "",
        }
        cases = [
            # (what, file and extra include, lib's links, expected lines)
            ("stores apart, the table sees all, a library reaches the core", None, ["quillary_core"],
             []),
            ("a store includes another", ("mailclient/two/Two.cpp", "mailclient/one/One.h"),
             ["quillary_core"],
             ["mailclient/two/Two.cpp:1: the two store includes mailclient/one/One.h of the one "
              "store: no store includes another"]),
            ("common includes a store", ("mailclient/common/Lock.cpp", "mailclient/two/Two.h"),
             ["quillary_core"],
             ["mailclient/common/Lock.cpp:1: mailclient/common/ includes mailclient/two/Two.h of "
              "the two store"]),
            ("a library without the core", None, [],
             ["lib/Lib.cpp:1: lib includes base/Base.h of base, which it does not declare in its "
              "libraries"]),
            ("a library includes one it does not link", ("lib/Lib.cpp", "other/Other.h"),
             ["quillary_core"],
             ["lib/Lib.cpp:2: lib includes other/Other.h of other, which it does not declare"]),
        ]
        for what, extra, links, expected in cases:
            with self.subTest(what):
                source = dict(files)
                if extra:
                    source[extra[0]] += f'#include "{extra[1]}"\n'
                status, out = self.run_check(source, [
                    ("base", "layer", "base", [], ["base/Base.cpp"]),
                    ("mail", "layer", "mailclient", ["base"],
                     ["mailclient/Table.cpp", "mailclient/common/Lock.cpp",
                      "mailclient/one/One.cpp", "mailclient/two/Two.cpp"]),
                    ("lib", "library", "lib", links, ["lib/Lib.cpp"]),
                    ("other", "library", "other", [], ["other/Other.cpp"])])
                self.assertEqual(status, 1 if expected else 0, out)
                for line in expected:
                    self.assertIn(line, out)


if __name__ == "__main__":
    unittest.main()
