#!/usr/bin/env python3
"""Checks that no layer of the client includes a header of a layer above it, nor a header that
its own layer keeps to itself.

Usage: layer_includes.py ROOT [--private HEADER]... LAYER...
  ROOT     the client's directory (the one holding src/ and tests/)
  HEADER   a header under src/ that only its own layer may reach (the App's, behind the
           controller's front door): a file of a layer above it may not include it, directly or
           through any chain of includes
  LAYER    the layers, lowest first (NIMB_TUI_LAYERS)

Linking alone does not keep the layers apart: every layer shares one include directory, so a header
with nothing to link (inline functions, templates, plain types) can be included from below and
compile. This reads the include graph instead. A file in src/<layer>/ or tests/<layer>/ may reach
only its own layer and the ones below it; a file outside the layer folders (a helper shared by the
tests) counts as the highest layer it reaches, so an include of it is held to that layer too.

Includes resolve as the compiler resolves them: a quoted name first beside the including file, then
in src/ and tests/. Names that resolve elsewhere (the protocol and terminal libraries, the standard
library, generated headers) lie below every layer and are not followed.
Exit status 0 when no include goes up, 1 with one line per include that does, 2 on a usage error.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inc")


class Graph:
    def __init__(self, root, layers):
        self.root = os.path.realpath(root)
        self.layers = list(layers)
        self.rank = {layer: index for index, layer in enumerate(self.layers)}
        self.search = [os.path.join(self.root, "src"), os.path.join(self.root, "tests")]
        self.includes_of = {}
        # What each file outside the layers reaches, once worked out (see reach()).
        self.reach_of = {}

    def layer_of(self, path):
        """The layer whose folder holds `path`, or None for a file outside the layer folders."""
        relative = os.path.relpath(path, self.root).split(os.sep)
        if len(relative) > 2 and relative[0] in ("src", "tests") and relative[1] in self.rank:
            return relative[1]
        return None

    def includes(self, path):
        """(line number, written name, resolved path) of each include of `path` that resolves
        inside the client."""
        if path not in self.includes_of:
            found = []
            with open(path, encoding="utf-8", errors="replace") as stream:
                for number, line in enumerate(stream, 1):
                    match = INCLUDE.match(line)
                    if match:
                        resolved = self.resolve(path, match.group(1) == '"', match.group(2))
                        if resolved:
                            found.append((number, match.group(2), resolved))
            self.includes_of[path] = found
        return self.includes_of[path]

    def resolve(self, includer, quoted, name):
        places = ([os.path.dirname(includer)] if quoted else []) + self.search
        for place in places:
            candidate = os.path.realpath(os.path.join(place, name))
            if os.path.isfile(candidate) and candidate.startswith(self.root + os.sep):
                return candidate
        return None

    def reach(self, start):
        """For a file outside the layers: the highest layer it reaches through its includes, as
        (rank, the files from `start` to the layered file reached), or None when it reaches none."""
        if start not in self.reach_of:
            came_from = {start: None}
            queue = [start]
            best = None
            while queue:
                path = queue.pop(0)
                for _, _, target in self.includes(path):
                    layer = self.layer_of(target)
                    if layer is None:
                        if target not in came_from:
                            came_from[target] = path
                            queue.append(target)
                    elif best is None or self.rank[layer] > best[0]:
                        best = (self.rank[layer], target, path)
            if best is not None:
                chain = [best[1]]
                step = best[2]
                while step is not None:
                    chain.insert(0, step)
                    step = came_from[step]
                best = (best[0], chain)
            self.reach_of[start] = best
        return self.reach_of[start]

    def layered_files(self):
        for top in ("src", "tests"):
            for layer in self.layers:
                folder = os.path.join(self.root, top, layer)
                for directory, _, names in sorted(os.walk(folder)):
                    for name in sorted(names):
                        if name.endswith(SOURCE_SUFFIXES):
                            yield layer, os.path.realpath(os.path.join(directory, name))

    def violations(self):
        """One line per include that goes up: the file and line, its layer, the layer reached."""
        found = []
        for layer, path in self.layered_files():
            for number, name, target in self.includes(path):
                target_layer = self.layer_of(target)
                if target_layer is not None:
                    reached, via = target_layer, ""
                else:
                    reach = self.reach(target)
                    if reach is None:
                        continue
                    reached = self.layers[reach[0]]
                    via = " (through %s)" % " -> ".join(self.shown(step) for step in reach[1])
                if self.rank[reached] > self.rank[layer]:
                    found.append("%s:%d: layer %s includes \"%s\" of layer %s%s, a layer above it"
                                 % (self.shown(path), number, layer, name, reached, via))
        return found

    def chain_to(self, start, header):
        """The first include of `start` through which `header` is reached, as (line number,
        written name, the files from `start` to `header`), or None."""
        for number, name, first in self.includes(start):
            came_from = {first: start}
            queue = [first]
            while queue:
                path = queue.pop(0)
                if path == header:
                    chain = [path]
                    while chain[0] != start:
                        chain.insert(0, came_from[chain[0]])
                    return number, name, chain
                for _, _, target in self.includes(path):
                    if target not in came_from:
                        came_from[target] = path
                        queue.append(target)
        return None

    def private_violations(self, headers):
        """One line per file of a layer above a private header's layer that reaches it."""
        found = []
        for written in headers:
            header = os.path.realpath(os.path.join(self.root, "src", written))
            owner = self.layer_of(header)
            if owner is None or not os.path.isfile(header):
                found.append("%s: no such header in a layer" % written)
                continue
            for layer, path in self.layered_files():
                if self.rank[layer] <= self.rank[owner]:
                    continue
                reached = self.chain_to(path, header)
                if reached is None:
                    continue
                number, name, chain = reached
                via = "" if len(chain) == 2 else " (through %s)" % " -> ".join(
                    self.shown(step) for step in chain[1:])
                found.append("%s:%d: layer %s includes \"%s\"%s, which only layer %s may reach"
                             % (self.shown(path), number, layer, name, via, owner))
        return found

    def shown(self, path):
        return os.path.relpath(path, self.root)


def main(arguments):
    if len(arguments) < 2:
        sys.stderr.write(__doc__)
        return 2
    root, rest = arguments[0], arguments[1:]
    private = []
    while len(rest) >= 2 and rest[0] == "--private":
        private.append(rest[1])
        rest = rest[2:]
    layers = rest
    if not layers or not os.path.isdir(os.path.join(root, "src")):
        sys.stderr.write(__doc__ if not layers else
                         "layer_includes.py: %s has no src/ folder\n" % root)
        return 2
    graph = Graph(root, layers)
    found = graph.violations()
    for line in found:
        print(line)
    if found:
        print("%d include%s up the layers (lowest first: %s)"
              % (len(found), "" if len(found) == 1 else "s", " ".join(layers)))
    kept = graph.private_violations(private)
    for line in kept:
        print(line)
    return 1 if found or kept else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
