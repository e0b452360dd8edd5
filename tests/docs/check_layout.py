#!/usr/bin/env python3
"""The layout tables against the tree: every folder that git holds files in
is named in the table of docs/testing.md ("The source layout in detail"),
and every path that a layout table names (there and in README.md's "Where
things are") exists.

    check_layout.py ROOT

Folders of data alone (the seed corpora's folders, under fuzz/corpus/) are
named by their parent. A folder is named as `path/` in a table's first
column or among the `...` of its second, which are inside the row's
folder when the row names one folder that holds them."""
import re
import subprocess
import sys
from pathlib import Path

TABLES = {"docs/testing.md": "## The source layout in detail",
          "README.md": "## Where things are"}
DATA_PARENTS = ("fuzz/corpus/",)


def table_paths(root, text, heading):
    """The `...` names of the table under the heading, by row: the first
    column's folders, then the second's files and folders, inside the
    row's folder when the row names one and it holds them."""
    section = text.split(heading, 1)[1].split("\n## ", 1)[0]
    named = set()
    for row in section.splitlines():
        if not row.startswith("| ") or row.startswith("| folder") or row.startswith("|---"):
            continue
        first, _, rest = row[2:].partition(" | ")
        folders = [name.rstrip("/") for name in re.findall(r"`([^`]+)`", first)]
        named.update(folders)
        for name in re.findall(r"`([^`\s]+)`", rest):
            if re.fullmatch(r"[\w.*/-]+(\.\w+|/)", name):
                name = name.rstrip("/")
                inside = f"{folders[0]}/{name}" if len(folders) == 1 else name
                named.add(inside if (root / inside).exists() else name)
    return named


def main(root):
    root = Path(root)
    files = subprocess.run(["git", "ls-files"], cwd=root, check=True, text=True,
                           stdout=subprocess.PIPE).stdout.split()
    folders = {str(Path(f).parent) for f in files} - {"."}
    folders = {f for f in folders if not f.startswith(DATA_PARENTS)}
    failed = False
    for doc, heading in TABLES.items():
        named = table_paths(root, (root / doc).read_text(encoding="utf-8"), heading)
        for name in sorted(named):
            if "*" not in name and not (root / name).exists():
                print(f"{doc}: the layout table names {name}, which is not in the tree")
                failed = True
        if doc == "docs/testing.md":
            for folder in sorted(folders - named):
                print(f"{doc}: the layout table does not name the folder {folder}/")
                failed = True
    print("layout tables: " + ("FAILED" if failed else "every folder named, every name there"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
