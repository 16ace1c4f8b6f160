"""The module's face: import, docstring and marker attributes."""
import sys

import _near_interface_accel as accel

DOC = (
    "vantrel#680 U2 and #899 item 1: the C++ twins of _near_interface.six_point and "
    "_near_interface.six_columns. Optional; _near_interface falls back to the numpy walks "
    "without it."
)


def test_runs_under_python_312():
    assert sys.version_info[:2] == (3, 12)


def test_docstring_exact():
    assert accel.__doc__ == DOC


def test_markers_are_true():
    assert accel.near_interface_680 is True
    assert accel.near_interface_columns_899 is True


def test_subinterpreter_import_is_refused():
    import _xxsubinterpreters as subinterpreters

    interp = subinterpreters.create()
    try:
        try:
            subinterpreters.run_string(interp, "import _near_interface_accel")
        except subinterpreters.RunFailedError as exc:
            assert "ImportError" in str(exc)
            assert "does not support loading in subinterpreters" in str(exc)
        else:
            raise AssertionError("the module imported in a sub-interpreter")
    finally:
        subinterpreters.destroy(interp)
