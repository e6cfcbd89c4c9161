"""The source tree keeps its layers: a program file includes only headers of
its own layer or of layers below it, and nothing below the entry includes it.
Tests may reach upwards for fixtures."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SRC = os.path.join(ROOT, "src")

# Bottom to top; the entry (main.*, entry_*.cpp) sits above them all in src/.
LAYERS = ["core", "platform", "data", "print", "http", "stdio", "helper"]
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)


def layer_of_include(name):
    return name.split("/")[0] if "/" in name else "entry"


def program_files():
    for layer in LAYERS:
        for name in sorted(os.listdir(os.path.join(SRC, layer))):
            if name.endswith((".cpp", ".h", ".inc")) and "_test" not in name:
                yield layer, name


def test_every_layer_includes_only_itself_and_layers_below():
    upward = []
    for layer, name in program_files():
        with open(os.path.join(SRC, layer, name), encoding="utf-8") as source:
            for included in INCLUDE.findall(source.read()):
                target = layer_of_include(included)
                if target == "entry" or LAYERS.index(target) > LAYERS.index(layer):
                    upward.append(f"{layer}/{name} includes {included}")
    assert not upward, upward


def test_only_the_entry_lives_at_the_top():
    top = {name for name in os.listdir(SRC) if os.path.isfile(os.path.join(SRC, name))}
    assert top <= {"main.cpp", "main.h", "main_test.cpp",
                   "entry_posix.cpp", "entry_windows.cpp"}, sorted(top)
