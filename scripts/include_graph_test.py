#!/usr/bin/env python3
"""include_graph.py on small trees: what passes, what fails and what it names."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "include_graph.py"


def run(files):
    """Writes files ({path: [included halverin/ headers]}) into a tree; the script's (status, stdout, stderr)."""
    with tempfile.TemporaryDirectory() as root:
        for path, includes in files.items():
            target = pathlib.Path(root) / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text("".join(f'#include "halverin/{h}"\n' for h in includes) + "int x;\n")
        done = subprocess.run([sys.executable, str(SCRIPT), "--root", root], capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr


class IncludeGraph(unittest.TestCase):
    def test_layers_pass_and_are_printed(self):
        status, out, err = run({
            "low/a.h": [],
            "mid/b.cpp": ["mid/b.h", "low/a.h"],
            "mid/b.h": ["low/a.h"],
            "top/c.cpp": ["mid/b.h", "low/a.h"],
        })
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines(), ["mid -> low (2)", "top -> low (1)", "top -> mid (1)"])

    def test_a_cycle_fails_and_names_its_folders(self):
        cases = {
            "two folders": ({"a/x.cpp": ["b/y.h"], "b/y.h": [], "b/z.cpp": ["a/x.h"], "a/x.h": []}, "a, b"),
            "three folders": ({"a/x.h": ["b/y.h"], "b/y.h": ["c/z.h"], "c/z.h": ["a/x.h"], "d/w.h": ["a/x.h"]},
                              "a, b, c"),
        }
        for name, (files, folders) in cases.items():
            status, _, err = run(files)
            self.assertEqual(status, 1, name)
            self.assertIn(f"cycle among {folders}:", err, name)
            self.assertNotIn("d", err.split("cycle among")[1].split(":")[0], name)

    def test_tests_may_include_anything_but_production_may_not_include_them(self):
        status, _, err = run({
            "low/a.h": [],
            "low/a_test.cpp": ["top/c.h", "testing/fixture.h"],
            "low/a_fuzz.cpp": ["top/c.h"],
            "testing/fixture.h": ["top/c.h", "low/a.h"],
            "top/c.h": ["low/a.h"],
        })
        self.assertEqual(status, 0, err)
        for includer in ("top/c.cpp", "low/b.h"):
            status, _, err = run({"testing/fixture.h": [], includer: ["testing/fixture.h"]})
            self.assertEqual(status, 1, includer)
            self.assertIn(f"{includer} includes test code halverin/testing/fixture.h", err)


if __name__ == "__main__":
    unittest.main()
