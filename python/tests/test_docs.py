"""The installed stub, the examples in the docstrings, the version and help."""

import ast
import doctest
import inspect
import pydoc
import re
import subprocess
import sys
from importlib import metadata
from pathlib import Path

import pytest

import qoduvorizodo as q
from conftest import DATA


def test_stub_declares_the_public_names_with_their_parameters():
    stub = ast.parse(Path(q.__file__).with_name("__init__.pyi").read_text())
    functions = {node.name: node for node in stub.body
                 if isinstance(node, ast.FunctionDef)}
    names = set(functions) | {node.target.id for node in stub.body
                              if isinstance(node, ast.AnnAssign)}
    names |= {node.name for node in stub.body if isinstance(node, ast.ClassDef)}
    assert set(q.__all__) <= names
    for name, node in functions.items():
        declared = [a.arg for a in node.args.args + node.args.kwonlyargs]
        assert declared == list(inspect.signature(getattr(q, name)).parameters)


def test_docstring_examples_run(monkeypatch):
    monkeypatch.chdir(DATA.parents[1])
    failed, tried = doctest.testmod(q)
    assert tried > 0 and failed == 0


def test_version_is_the_projects():
    # The one number in CMakeLists.txt, compiled into the module and, for a
    # pip install, written into the distribution's metadata.
    text = (DATA.parents[1] / "CMakeLists.txt").read_text()
    version = re.search(r"project\(qoDUVoriZodo VERSION ([0-9.]+)", text)[1]
    assert q.__version__ == version
    try:
        installed = metadata.version("qoduvorizodo")
    except metadata.PackageNotFoundError:
        pytest.skip("installed without pip: no distribution metadata")
    assert installed == version


def test_help_says_what_date_and_time_hold_and_where_units_overflow():
    text = pydoc.render_doc(q, renderer=pydoc.plaintext)
    assert "too many decimals overflow the price units" in " ".join(
        text.split())
    assert "copied into the bars unchanged" in " ".join(text.split())


def test_market_module_is_installed_apart_from_dask():
    # The package imports without dask; the converter's module and its
    # console script (pip's metadata) are installed with it.
    done = subprocess.run(
        [sys.executable, "-c", "import sys, qoduvorizodo; "
         "print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))"],
        capture_output=True, text=True, check=True, cwd=Path(q.__file__).parents[2])
    assert done.stdout.strip() == "[]"
    import qoduvorizodo.market as market

    assert "--format npy" in pydoc.render_doc(market, renderer=pydoc.plaintext)
    try:
        scripts = metadata.distribution("qoduvorizodo").entry_points
    except metadata.PackageNotFoundError:
        pytest.skip("installed without pip: no console script")
    script = {e.name: e.value for e in scripts if e.group == "console_scripts"}
    assert script == {"qoduvorizodo-market": "qoduvorizodo.market:main"}
    command = Path(sys.executable).with_name("qoduvorizodo-market")
    done = subprocess.run([command, "--help"], capture_output=True, text=True, check=True)
    assert done.stdout.startswith("usage: qoduvorizodo-market ") and "--force" in done.stdout
