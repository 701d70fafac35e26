"""Puts the whole-program tests' folder (tests/e2e/) on the import path: the figure scripts drive
the client through the same tmux driver and scripted backend as those tests, so that a figure and a
test meet the client the same way."""

import os
import sys

E2E = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                    "tests", "e2e"))
if E2E not in sys.path:
    sys.path.insert(0, E2E)
