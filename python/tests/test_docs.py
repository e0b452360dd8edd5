"""The installed stub and the examples in the docstrings."""

import ast
import doctest
import inspect
from pathlib import Path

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
