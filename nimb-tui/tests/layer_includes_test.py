#!/usr/bin/env python3
"""The layer include check on small trees of its own: what passes, and each way an include can go up
the layers, with the exact line it prints."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layer_includes.py")
LAYERS = ["runtime", "render", "screen"]

# Downward and same-layer includes, a shared test helper that stays low, and names that resolve
# outside the client.
SOUND = {
    "src/runtime/errors.hpp": "#include <string>\n",
    "src/render/rows.hpp": '#include "runtime/errors.hpp"\n',
    "src/render/rows.cpp": '#include "rows.hpp"\n#include "render/rows.hpp"\n',
    "src/screen/keys.hpp": '#include <vector>\n#include "render/rows.hpp"\n',
    "src/screen/keys.cpp": '#include "screen/keys.hpp"\n#include "nimb/term/key.hpp"\n',
    "tests/helper.hpp": '#include "runtime/errors.hpp"\n',
    "tests/render/rows_test.cpp": '#include "helper.hpp"\n#include "render/rows.hpp"\n',
}


def check(files, private=()):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as stream:
                stream.write(text)
        options = [word for header in private for word in ("--private", header)]
        result = subprocess.run([sys.executable, CHECK, root] + options + LAYERS,
                                capture_output=True, text=True, check=False)
        return result.returncode, result.stdout.splitlines()


class LayerIncludesTest(unittest.TestCase):
    def test_downward_includes_pass(self):
        self.assertEqual(check(SOUND), (0, []))

    def test_each_way_up_is_named_by_file_line_and_both_layers(self):
        above = ", a layer above it"
        cases = [
            # A header with nothing to link, which the linker cannot catch.
            ("header only",
             {"src/render/rows.cpp": '#include "rows.hpp"\n#include "screen/keys.hpp"\n'},
             'src/render/rows.cpp:2: layer render includes "screen/keys.hpp" of layer screen'
             + above),
            ("angle brackets", {"src/runtime/errors.hpp": "#include <render/rows.hpp>\n"},
             'src/runtime/errors.hpp:1: layer runtime includes "render/rows.hpp" of layer render'
             + above),
            ("relative path", {"src/render/rows.hpp": '#  include "../screen/keys.hpp"\n'},
             'src/render/rows.hpp:1: layer render includes "../screen/keys.hpp" of layer screen'
             + above),
            ("a layer's test", {"tests/render/rows_test.cpp": '#include "screen/keys.hpp"\n'},
             'tests/render/rows_test.cpp:1: layer render includes "screen/keys.hpp" of layer screen'
             + above),
            ("through a shared helper",
             {"tests/helper.hpp": '#include "more.hpp"\n',
              "tests/more.hpp": '#include "helper.hpp"\n#include "screen/keys.hpp"\n'},
             'tests/render/rows_test.cpp:1: layer render includes "helper.hpp" of layer screen'
             ' (through tests/helper.hpp -> tests/more.hpp -> src/screen/keys.hpp)' + above),
        ]
        for name, change, line in cases:
            with self.subTest(name):
                status, output = check(dict(SOUND, **change))
                self.assertEqual(status, 1)
                self.assertEqual(output, [line, "1 include up the layers (lowest first: runtime"
                                                " render screen)"])

    def test_a_private_header_is_reached_from_its_own_layer_only(self):
        # The render layer keeps rows.hpp behind its door; the screen layer may use the door.
        kept = dict(SOUND, **{
            "src/render/door.hpp": '#include "runtime/errors.hpp"\n',
            "src/render/door.cpp": '#include "render/door.hpp"\n#include "render/rows.hpp"\n',
            "src/screen/keys.hpp": '#include "render/door.hpp"\n',
        })
        self.assertEqual(check(kept, ["render/rows.hpp"]), (0, []))
        cases = [
            ("directly", {"src/screen/keys.cpp": '#include "render/rows.hpp"\n'},
             'src/screen/keys.cpp:1: layer screen includes "render/rows.hpp", which only layer'
             ' render may reach'),
            ("through the door", {"src/render/door.hpp": '#include "rows.hpp"\n'},
             'src/screen/keys.cpp:1: layer screen includes "screen/keys.hpp" (through'
             ' src/screen/keys.hpp -> src/render/door.hpp -> src/render/rows.hpp), which only'
             ' layer render may reach'),
        ]
        for name, change, line in cases:
            with self.subTest(name):
                status, output = check(dict(kept, **change), ["render/rows.hpp"])
                self.assertEqual(status, 1)
                self.assertIn(line, output)


if __name__ == "__main__":
    unittest.main()
