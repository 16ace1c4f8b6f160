"""The Examples sections of the package's public docstrings run as doctests.

Every public name of near_interface_accel but the extension's two functions (whose
docstrings are the extension's own, fixed text; their examples are on their pages
of the documentation, run by its doctest build) must have an Examples section, and
each example must print what its docstring says.
"""
import doctest

import pytest

import near_interface_accel as nia

EXTENSION = {"near_interface_six_batch", "near_interface_six_columns"}
PUBLIC = sorted(name for name in nia.__all__ if name != "__version__" and name not in EXTENSION)
FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def examples_of(name):
    """The doctests of a public object and, for a class, of its public methods."""
    finder = doctest.DocTestFinder(recurse=True, exclude_empty=True)
    obj = getattr(nia, name)
    return [t for t in finder.find(obj, name, module=False, globs={}) if t.examples]


@pytest.mark.parametrize("name", PUBLIC, ids=PUBLIC)
def test_public_docstring_examples_run(name):
    tests = examples_of(name)
    assert tests, f"{name} has no Examples section"
    report: list[str] = []
    runner = doctest.DocTestRunner(optionflags=FLAGS)
    for test in tests:
        runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)
    assert runner.tries >= 2
