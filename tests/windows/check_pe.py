#!/usr/bin/env python3
"""Reads the built qoDUVoriZodo.dll and fails on any difference from its
export table, version resource and manifest.

Usage: check_pe.py [--objdump PROGRAM] [--exports LIST] DLL [CALLER.exe ...]

The expected export table is the GNU names of the export list
(src/module/exports.txt): its first entry at ordinal 1, the others after it
in ascending byte order of their names. The table is read twice, with
pefile and with the toolchain's objdump -p. Each caller given must take its
allocation functions from the same C++ runtime DLL as the library.
"""

import argparse
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import pefile

import export_list

MODULE_NAME = "qoDUVoriZodo.dll"

VERSION = (1, 0, 0, 1)
STRING_BLOCK = "080404B0"
STRINGS = {
    "CompanyName": "",
    "FileDescription": "qoDUVoriZodo DLL",
    "FileVersion": "1, 0, 0, 1",
    "InternalName": "qoDUVoriZodo",
    "LegalTrademarks": "",
    "OriginalFilename": "qoDUVoriZodo.DLL",
    "ProductName": "qoDUVoriZodo Dynamic Link Library",
    "ProductVersion": "1, 0, 0, 1",
}
LANGUAGE = 0x0804  # Chinese (Simplified)
CODE_PAGE = 1200  # UTF-16
MANIFEST_ID = 2  # the manifest of a DLL

RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SMI_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"

# The C++ runtime DLL shared by the library and its callers, and its
# global allocation and release functions (32-bit size_t).
RUNTIME_DLL = "libstdc++-6.dll"
ALLOCATION = {"_Znwj", "_ZdlPvj"}


class Check:
    def __init__(self):
        self.failures = []
        self.count = 0

    def equal(self, what, actual, expected):
        self.count += 1
        if actual == expected:
            return
        if isinstance(actual, list) and isinstance(expected, list):
            missing = [e for e in expected if e not in actual]
            extra = [a for a in actual if a not in expected]
            detail = (f"\n    missing    {missing!r}\n    unexpected {extra!r}"
                      if missing or extra else
                      f"\n    in another order: {actual!r}")
        else:
            detail = f"\n    expected {expected!r}\n    found    {actual!r}"
        self.failures.append(what + ":" + detail)

    def true(self, what, condition):
        self.equal(what, bool(condition), True)


def text(value):
    return value.decode("utf-8") if isinstance(value, bytes) else value


def expected_exports(path):
    """(ordinal, name) of every export, ordinal 1 first."""
    names = export_list.by_ordinal(export_list.read(path), "gnu")
    return list(enumerate(names, start=1))


def check_exports(check, pe, expected):
    exports = pe.DIRECTORY_ENTRY_EXPORT
    check.equal("module name", text(pe.get_string_at_rva(exports.struct.Name)),
                MODULE_NAME)
    check.equal("ordinal base", exports.struct.Base, 1)
    check.equal("exports in the address table",
                exports.struct.NumberOfFunctions, len(expected))
    check.equal("exports by name", exports.struct.NumberOfNames,
                len(expected))
    found = [(symbol.ordinal, text(symbol.name)) for symbol in exports.symbols]
    check.equal("exports (ordinal, name)", sorted(found), expected)
    code = [s for s in pe.sections
            if s.Characteristics & pefile.SECTION_CHARACTERISTICS[
                "IMAGE_SCN_MEM_EXECUTE"]]
    for symbol in exports.symbols:
        name = text(symbol.name)
        check.true(f"{name} is no forwarder", symbol.forwarder is None)
        check.true(f"{name} points into code",
                   any(s.contains_rva(symbol.address) for s in code))


def objdump_exports(objdump, path):
    """The (ordinal, name) pairs of the [Ordinal/Name Pointer] Table, in
    name-table order, and the module name, as objdump -p reports them."""
    output = subprocess.run([objdump, "-p", path], check=True,
                            capture_output=True, text=True).stdout
    name = re.search(r"^Name\s+[0-9a-fA-F]+ (\S+)$", output, re.M)
    base = re.search(r"^Ordinal Base\s+(\d+)$", output, re.M)
    table = output.split("[Ordinal/Name Pointer] Table", 1)
    if not (name and base and len(table) == 2):
        return None, []
    rows = re.findall(r"^\t\[\s*(\d+)\] (\S+)$", table[1].split("\n\n")[0],
                      re.M)
    return name.group(1), [(int(n) + int(base.group(1)), s) for n, s in rows]


def check_objdump(check, objdump, path, expected):
    name, rows = objdump_exports(objdump, path)
    check.equal("objdump: module name", name, MODULE_NAME)
    check.equal("objdump: exports (ordinal, name)", sorted(rows), expected)
    # Name lookups binary-search this table: it is in byte order.
    names = [n for _, n in rows]
    check.equal("objdump: name table order", names,
                sorted(names, key=str.encode))


def resources(pe, type_id):
    """(id, language, data) of every resource of one type."""
    found = []
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                found.append((name.id, lang.id, pe.get_data(rva, size)))
    return found


def check_resource_types(check, pe):
    types = sorted(entry.id for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries)
    check.equal("resource types", types, [RT_VERSION, RT_MANIFEST])


def check_version(check, pe):
    entries = resources(pe, RT_VERSION)
    check.equal("version resources (id, language)",
                [(i, lang) for i, lang, _ in entries], [(1, LANGUAGE)])
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms = (VERSION[0] << 16) | VERSION[1]
    ls = (VERSION[2] << 16) | VERSION[3]
    check.equal("file version", (fixed.FileVersionMS, fixed.FileVersionLS),
                (ms, ls))
    check.equal("product version",
                (fixed.ProductVersionMS, fixed.ProductVersionLS), (ms, ls))
    check.equal("file type (VFT_DLL)", fixed.FileType, 2)

    string_tables, translations = [], []
    for info in pe.FileInfo[0]:
        key = text(info.Key)
        if key == "StringFileInfo":
            for table in info.StringTable:
                string_tables.append(
                    (text(table.LangID),
                     {text(k): text(v) for k, v in table.entries.items()}))
        elif key == "VarFileInfo":
            for var in info.Var:
                translations.append(
                    {text(k): v for k, v in var.entry.items()})
    check.equal("string tables", string_tables, [(STRING_BLOCK, STRINGS)])
    check.equal("translations", translations,
                [{"Translation": f"0x{LANGUAGE:04x} 0x{CODE_PAGE:04x}"}])


def check_manifest(check, pe):
    entries = resources(pe, RT_MANIFEST)
    check.equal("manifest resource ids", [i for i, _, _ in entries],
                [MANIFEST_ID])
    if len(entries) != 1:
        return
    root = ET.fromstring(entries[0][2])
    levels = root.findall(f".//{ASM_V3}requestedExecutionLevel")
    check.equal("requested execution level",
                [(e.get("level"), e.get("uiAccess")) for e in levels],
                [("asInvoker", "false")])
    dpi = root.findall(f".//{ASM_V3}windowsSettings/{SMI_2005}dpiAware")
    check.equal("dpiAware", [(e.text or "").strip() for e in dpi], ["true"])


def check_shared_runtime(check, path, is_library):
    """The library takes both allocation functions from the runtime DLL; a
    caller takes those that it uses from there too, and from nowhere else."""
    pe = pefile.PE(path)
    imported = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        imported.setdefault(text(entry.dll).lower(), set()).update(
            text(i.name) for i in entry.imports if i.name)
    runtime = ALLOCATION & imported.get(RUNTIME_DLL.lower(), set())
    if is_library:
        check.equal(f"{path}: allocation functions from {RUNTIME_DLL}",
                    sorted(runtime), sorted(ALLOCATION))
    else:
        check.true(f"{path}: allocation functions from {RUNTIME_DLL}",
                   runtime)
    elsewhere = sorted(f"{name} from {dll}"
                       for dll, names in imported.items()
                       if dll != RUNTIME_DLL.lower()
                       for name in ALLOCATION & names)
    check.equal(f"{path}: allocation functions from other DLLs", elsewhere, [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--exports", default=export_list.DEFAULT_PATH)
    parser.add_argument("dll")
    parser.add_argument("callers", nargs="*")
    args = parser.parse_args()

    expected = expected_exports(args.exports)
    check = Check()
    pe = pefile.PE(args.dll)
    check.equal("machine (i386)", pe.FILE_HEADER.Machine, 0x14C)
    check.true("a DLL", pe.FILE_HEADER.Characteristics &
               pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])
    check_exports(check, pe, expected)
    check_objdump(check, args.objdump, args.dll, expected)
    check_resource_types(check, pe)
    check_version(check, pe)
    check_manifest(check, pe)
    check_shared_runtime(check, args.dll, is_library=True)
    for caller in args.callers:
        check_shared_runtime(check, caller, is_library=False)

    for failure in check.failures:
        print("FAIL", failure)
    print(f"{check.count} checks, "
          f"{len(check.failures)} failures")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
