"""The DLL's export list, src/module/exports.txt, as the Windows checks read
it: one entry per line, `declaration | GNU name | MSVC name`, the first entry
(BuildTAData) at ordinal 1 and the others after it in ascending byte order
of their names."""

import os
import re
from typing import List, NamedTuple

DEFAULT_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                            os.pardir, os.pardir, "src", "module",
                            "exports.txt")
ABIS = ("gnu", "msvc")


class Entry(NamedTuple):
    declaration: str
    gnu: str
    msvc: str


def _lines(path):
    """(line number, fields) of every entry line."""
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, start=1):
            line = line.strip()
            if line and not line.startswith("#"):
                yield number, [field.strip() for field in line.split("|")]


def declarations(path=DEFAULT_PATH) -> List[str]:
    """The first field of every entry, whatever follows it."""
    return [fields[0] for _, fields in _lines(path)]


def read(path=DEFAULT_PATH) -> List[Entry]:
    """Every entry in file order; fails on a malformed line or a name that
    stands twice."""
    entries = []
    for number, fields in _lines(path):
        if len(fields) != 3 or not all(fields):
            raise ValueError(f"{path}:{number}: not "
                             f"'declaration | GNU name | MSVC name'")
        entries.append(Entry(*fields))
    if not entries:
        raise ValueError(f"{path}: no entries")
    for abi in ABIS:
        names = [getattr(e, abi) for e in entries]
        twice = sorted({n for n in names if names.count(n) > 1})
        if twice:
            raise ValueError(f"{path}: {abi} names listed twice: {twice}")
    return entries


def by_ordinal(entries: List[Entry], abi: str) -> List[str]:
    """The export table's names of one ABI, ordinal 1 first."""
    names = [getattr(e, abi) for e in entries]
    return names[:1] + sorted(names[1:], key=str.encode)


_DECLARATION = re.compile(
    r"^(?P<static>static )?(?:(?P<result>[\w:<>&* ]+?) )?"
    r"(?:(?P<scope>\w+)::)?(?P<name>~?\w+|operator=)"
    r"\((?P<parameters>.*)\)(?P<const> const)?$")


def _split_parameters(text):
    parameters, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += {"<": 1, ">": -1}.get(c, 0)
        if c == "," and depth == 0:
            parameters.append(text[start:i].strip())
            start = i + 1
    last = text[start:].strip()
    return parameters + [last] if last else parameters


def _parse(declaration):
    match = _DECLARATION.match(declaration)
    if not match:
        raise ValueError(f"cannot read declaration: {declaration}")
    return match


def is_member(entry: Entry) -> bool:
    """Whether the entry is a class member; the others have C linkage."""
    return _parse(entry.declaration)["scope"] is not None


def use_source(entries: List[Entry]) -> str:
    """A C++ file that refers to every declaration of the list, so that the
    compiler's names for them appear in the object's symbol table as
    external symbols. Its own symbols are named qoduvorizodo_use_<n>."""
    helpers, uses = [], []
    for n, entry in enumerate(entries):
        match = _parse(entry.declaration)
        scope, name = match["scope"], match["name"]
        parameters = _split_parameters(match["parameters"])
        variable = f"qoduvorizodo_use_{n}"
        if scope and name == scope:  # a constructor, run in place
            formal = "".join(f", {p} a{i}" for i, p in enumerate(parameters))
            actual = ", ".join(f"a{i}" for i in range(len(parameters)))
            helpers.append(f"void Use{n}(void* p{formal}) "
                           f"{{ ::new (p) {scope}({actual}); }}")
            uses.append(f"decltype(&Use{n}) {variable} = &Use{n};")
        elif scope and name == "~" + scope:
            helpers.append(f"void Use{n}({scope}* p) {{ p->~{scope}(); }}")
            uses.append(f"decltype(&Use{n}) {variable} = &Use{n};")
        else:
            if not match["result"]:
                raise ValueError(f"no result type: {entry.declaration}")
            member = scope and not match["static"]
            pointer = f"{scope}::*" if member else "*"
            qualified = f"{scope}::{name}" if scope else name
            uses.append(f"{match['result']} ({pointer}{variable})"
                        f"({', '.join(parameters)}){match['const'] or ''} = "
                        f"&{qualified};")
    return "\n".join([
        "// Generated from the export list: refers to every entry.",
        "#include <new>",
        "#include <vector>",
        '#include "qoDUVoriZodo.h"',
        "using namespace DUVoriZodo;",
        "namespace {",
        *helpers,
        "}  // namespace",
        'extern "C" {',
        *uses,
        "}",
        "",
    ])
