"""The format check over a small tree of its own: it names each tracked file that does not match
.clang-format and fails, passes once they match, and leaves untracked files alone."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "tools", "check-format.sh")

FORMATTED = "int answer() { return 42; }\n"
UNFORMATTED = "int  answer( ) {return 42 ;}\n"


class CheckFormatTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="nimb-format-")
        self.addCleanup(shutil.rmtree, self.tree)
        shutil.copy(os.path.join(ROOT, ".clang-format"), self.tree)
        subprocess.run(["git", "init", "-q", self.tree], check=True)

    def write(self, name, text, tracked=True):
        path = os.path.join(self.tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        if tracked:
            subprocess.run(["git", "-C", self.tree, "add", name], check=True)

    def check(self):
        return subprocess.run(["bash", CHECK, self.tree], capture_output=True, text=True)

    def test_names_each_file_that_does_not_match_and_passes_once_they_do(self):
        self.write("src/good.cpp", FORMATTED)
        self.write("src/bad.cpp", UNFORMATTED)
        self.write("include/bad.hpp", UNFORMATTED)
        self.write("notes.txt", UNFORMATTED)
        self.write("scratch.cpp", UNFORMATTED, tracked=False)

        failed = self.check()
        self.assertEqual(failed.returncode, 1, failed.stderr)
        named = [line.strip() for line in failed.stderr.splitlines() if line.startswith("  ")]
        self.assertEqual(named, ["include/bad.hpp", "src/bad.cpp"])

        self.write("src/bad.cpp", FORMATTED)
        self.write("include/bad.hpp", FORMATTED)
        passed = self.check()
        self.assertEqual((passed.returncode, passed.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
