#!/usr/bin/env python3
"""Compiles a file that refers to every declaration of the export list, for
the GNU C++ ABI (the mingw-w64 compiler) and for the MSVC C++ ABI (clang
targeting i686-pc-windows-msvc with the mingw-w64 compiler's headers), and
fails unless each object's external names are exactly the list's names of
that ABI.

Also runs cmake/Exports.cmake for both ABIs and fails unless the
module-definition file that it writes numbers the list's names by the
ordering rule.

Usage: check_export_names.py --gnu-cxx G++ --clang CLANG++ --nm LLVM-NM
                             --include DIR [--list FILE] [--cmake CMAKE]
                             [--exports-cmake FILE] [--print]

--print compiles each declaration on its own and prints the list's lines
as they should read: the way to add an entry is to write its declaration
into the list and copy the printed line.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

import export_list

MSVC_TARGET = ["--target=i686-pc-windows-msvc", "-fms-extensions",
               "-fms-compatibility", "-nostdinc"]
OWN_SYMBOL = re.compile(r"^_qoduvorizodo_use_\d+$")
# Referred to by every MSVC-ABI object that uses floating point.
MSVC_MARKERS = {"__fltused"}


def include_folders(cxx):
    """The compiler's #include <...> search list: its C++ library headers,
    their target folder, its own headers and the platform headers."""
    output = subprocess.run([cxx, "-E", "-x", "c++", "-", "-v"],
                            stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, check=True).stderr
    block = re.search(r"#include <\.\.\.> search starts here:\n(.*?)\n"
                      r"End of search list\.", output, re.S)
    if not block:
        raise RuntimeError(f"{cxx} -v printed no include search list")
    return [os.path.normpath(line.strip()) for line in block[1].splitlines()]


class Compilers:
    def __init__(self, args, work):
        self.nm = args.nm
        self.work = work
        # Optimised and without exceptions: placement new inlined, no
        # cleanup code, only the list's names left to refer to.
        common = ["-std=c++17", "-O1", "-fno-exceptions",
                  "-DQODUVORIZODO_STATIC", "-I", args.include, "-c"]
        msvc_includes = [a for d in include_folders(args.gnu_cxx)
                         for a in ("-isystem", d)]
        self.commands = {
            "gnu": [args.gnu_cxx] + common,
            "msvc": [args.clang] + MSVC_TARGET + msvc_includes + common,
        }

    def names(self, abi, entries, stem):
        """The external symbol names of the object compiled from the use
        file of these entries, less the file's own."""
        source = os.path.join(self.work, stem + ".cpp")
        obj = os.path.join(self.work, f"{stem}-{abi}.o")
        with open(source, "w", encoding="ascii") as f:
            f.write(export_list.use_source(entries))
        subprocess.run(self.commands[abi] + [source, "-o", obj], check=True)
        table = subprocess.run([self.nm, "-g", "-P", obj], check=True,
                               capture_output=True, text=True).stdout
        symbols = {line.split()[0] for line in table.splitlines()
                   if line.strip()}
        return sorted(s for s in symbols - MSVC_MARKERS
                      if not OWN_SYMBOL.match(s))


def object_name(abi, entry, name):
    """The name as it stands in a 32-bit object: mingw-w64 puts an
    underscore before every name, MSVC before names with C linkage (cdecl)
    only. The export table has the names without it."""
    if abi == "gnu" or not export_list.is_member(entry):
        return "_" + name
    return name


def def_file_exports(cmake, exports_cmake, abi, work):
    """(ordinal, name) of the module-definition file that the build writes
    for one ABI, and its LIBRARY line."""
    path = os.path.join(work, f"{abi}.def")
    subprocess.run([cmake, f"-DQODUVORIZODO_CXX_ABI={abi}", f"-DDEF={path}",
                    "-P", exports_cmake], check=True)
    with open(path, encoding="ascii") as f:
        text = f.read()
    library = re.findall(r"^LIBRARY (.*)$", text, re.M)
    rows = re.findall(r"^    (\S+) @(\d+)$", text, re.M)
    return library, [(int(ordinal), name) for name, ordinal in rows]


def check(compilers, entries, cmake, exports_cmake):
    failures = 0
    for abi in export_list.ABIS:
        library, table = def_file_exports(cmake, exports_cmake, abi,
                                          compilers.work)
        expected_table = list(enumerate(export_list.by_ordinal(entries, abi),
                                        start=1))
        if library != ['"qoDUVoriZodo.dll"'] or table != expected_table:
            failures += 1
            print(f"FAIL {abi} module-definition file: LIBRARY {library}, "
                  f"exports\n    {table}\n    expected {expected_table}")
        expected = sorted(object_name(abi, e, getattr(e, abi))
                          for e in entries)
        found = compilers.names(abi, entries, "all")
        missing = [n for n in expected if n not in found]
        unexpected = [n for n in found if n not in expected]
        if missing or unexpected:
            failures += 1
            print(f"FAIL {abi} names:\n    listed, not produced {missing}\n"
                  f"    produced, not listed {unexpected}")
        else:
            print(f"{abi}: the {len(expected)} listed names, as compiled "
                  f"and in the module-definition file")
    if failures:
        print("the list's lines as they should read: check_export_names.py "
              "--print with the same arguments")
    return 1 if failures else 0


def print_lines(compilers, declarations):
    rows = []
    for n, declaration in enumerate(declarations):
        entry = export_list.Entry(declaration, "-", "-")
        names = []
        for abi in export_list.ABIS:
            found = compilers.names(abi, [entry], f"entry{n}")
            if len(found) != 1:
                raise RuntimeError(f"{declaration}: {abi} names {found}")
            underscore = object_name(abi, entry, "") == "_"
            names.append(found[0][1:] if underscore else found[0])
        rows.append([declaration] + names)
    widths = [max(len(row[i]) for row in rows) for i in range(2)]
    for row in rows:
        print(f"{row[0]:<{widths[0]}} | {row[1]:<{widths[1]}} | {row[2]}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gnu-cxx", default="i686-w64-mingw32-g++-posix")
    parser.add_argument("--clang", default="clang++")
    parser.add_argument("--nm", default="llvm-nm")
    parser.add_argument("--include", required=True,
                        help="the folder of qoDUVoriZodo.h")
    parser.add_argument("--list", default=export_list.DEFAULT_PATH)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--exports-cmake", default=os.path.join(
        os.path.dirname(export_list.DEFAULT_PATH), os.pardir, os.pardir,
        "cmake", "Exports.cmake"))
    parser.add_argument("--print", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        compilers = Compilers(args, work)
        if args.print:
            return print_lines(compilers,
                               export_list.declarations(args.list))
        return check(compilers, export_list.read(args.list), args.cmake,
                     args.exports_cmake)


if __name__ == "__main__":
    sys.exit(main())
