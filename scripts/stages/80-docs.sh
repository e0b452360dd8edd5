# needs: git cmake make g++ libgtest-dev libcli11-dev pybind11-dev python3-dev python3-numpy python3-pandas python3-matplotlib python3-dask python3-distributed python3-venv python3-pip python3-setuptools python3-wheel python3-pytest
# The docs as a new user follows them: every command that README.md, the
# manuals in docs/, fuzz/README.md and bench/README.md show is run in a
# fresh copy of the tree (the files git sees, committed as one commit), in
# that order, with a home folder of its own whose ~/.local/bin is on PATH
# (as Debian's profile has it), and the output it shows compared
# (tests/docs/check_docs.py says how; "..." elides). The builds the docs
# show happen there, from nothing. Blocks marked slow (the whole suite,
# the Windows build, fuzzing) run with DOCS_SLOW=1; those that cannot run
# here are marked in the doc and listed.
# Alone: bash scripts/stages/80-docs.sh [DOC...] (README.md first: the
# others follow from its setup).
set -euo pipefail
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The checker's own matching first: a fault there would pass any doc.
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/docs/test_check_docs.py

tree=$work/tree
mkdir "$tree"
git ls-files -z --cached --others --exclude-standard |
  (while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
  tar --null -T - -cf - | tar -C "$tree" -xf -
git -C "$tree" init -q
git -C "$tree" add -A
git -C "$tree" -c user.name=docs -c user.email=docs@localhost commit -q -m tree

# The layout tables of README.md and docs/testing.md against the tree.
/usr/bin/python3 tests/docs/check_layout.py "$tree"

mkdir "$work/home"
docs=("$@")
[ ${#docs[@]} -gt 0 ] ||
  docs=(README.md docs/tadata.md docs/python.md docs/market.md docs/testing.md
        docs/windows.md fuzz/README.md bench/README.md)
slow=()
[ "${DOCS_SLOW:-0}" = 1 ] && slow=(--slow)
env -u PYTHONPATH -u LD_LIBRARY_PATH -u TADATA -u QODUVORIZODO_TADATA \
  HOME="$work/home" PATH="$work/home/.local/bin:/usr/local/bin:/usr/bin:/bin" \
  CMAKE_BUILD_PARALLEL_LEVEL=4 \
  /usr/bin/python3 "$root/tests/docs/check_docs.py" "${slow[@]}" "$tree" "${docs[@]}"
