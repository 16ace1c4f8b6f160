"""Type information: the extension's stub matches the module (stubtest, and the
signature text that pybind11 generates, which stubtest cannot read from a
built-in function), and the package type-checks under mypy --strict."""
import ast
import pathlib
import subprocess
import sys

import _near_interface_accel as accel
import near_interface_accel as nia

STUB = pathlib.Path(accel.__file__).with_name("_near_interface_accel.pyi")
STUB_PACKAGE = pathlib.Path(accel.__file__).with_name("_near_interface_accel-stubs") / "__init__.pyi"


def run(*args, cwd=None):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=300,
                          cwd=cwd)


def test_stubtest_is_clean():
    done = run("-m", "mypy.stubtest", "_near_interface_accel")
    assert done.returncode == 0, done.stdout + done.stderr


def test_stub_signatures_and_docstrings_match_the_module():
    assert STUB.read_text() == STUB_PACKAGE.read_text()
    tree = ast.parse(STUB.read_text())
    assert ast.get_docstring(tree, clean=False) == accel.__doc__
    functions = {f.name: f for f in tree.body if isinstance(f, ast.FunctionDef)}
    assert sorted(functions) == ["near_interface_six_batch", "near_interface_six_columns"]
    for name, node in functions.items():
        params = ", ".join(f"{a.arg}: {ast.unparse(a.annotation)}" for a in node.args.args)
        text = f"{name}({params}) -> {ast.unparse(node.returns)}"
        head, _, body = getattr(accel, name).__doc__.partition("\n\n")
        assert head == text
        assert ast.get_docstring(node, clean=False) == body.strip()


def test_package_reexports_and_version():
    assert nia.near_interface_six_batch is accel.near_interface_six_batch
    assert nia.near_interface_six_columns is accel.near_interface_six_columns
    from importlib.metadata import version
    assert nia.__version__ == version("near-interface-accel")


def test_package_typechecks_strictly(tmp_path):
    # The installed package, found as a user's mypy finds it (py.typed).
    assert (pathlib.Path(nia.__file__).parent / "py.typed").is_file()
    done = run("-m", "mypy", "--strict", "--no-incremental", "-p", "near_interface_accel",
               cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
