"""The docs checker's own rules: what it reads as a command and what output
it takes as matching. A fault here would let any doc pass."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_docs  # noqa: E402


@pytest.mark.parametrize("expected, printed, matches", [
    (["a", "b"], "a\nb\n", True),
    (["a", "b"], "a\nb\nc\n", False),  # a line more
    (["a", "b"], "a\n", False),  # a line less
    (["a", "b"], "a\nB\n", False),
    (["a"], "a", True),  # the last line without its end
    ([], "", True),
    (["a", "...", "z"], "a\nz\n", True),  # "..." for no line
    (["a", "...", "z"], "a\nb\nc\nz\n", True),
    (["a", "...", "z"], "a\nb\nc\n", False),
    (["...", "z"], "z\nz\n", True),
    (["x ... y"], "x 1, 2 y\n", True),  # "..." inside a line
    (["x ... y"], "x 1\n2 y\n", False),  # never across lines
    (["x ... y"], "x 1 y z\n", False),
    (["a.b (c)"], "aXb (c)\n", False),  # nothing else is a pattern
    (["a", "b"], "a  \nb\n", True),  # spaces at a line's end
    (["a "], "a\n", True),
    (["a b"], "a  b\n", False),
    (["a"], "a\n\n\n", True),  # blank lines at the end
    (["a", "", "b"], "a\nb\n", False),
])
def test_match(expected, printed, matches):
    assert check_docs.match(expected, printed) is matches


def test_transcripts_markers_and_other_blocks():
    doc = "\n".join([
        "Text.",
        "",
        "    $ one \\",
        "      --more",
        "    out 1",
        "",
        "    out 2",
        "    $ two",
        "",
        "<!-- docs test: not run, needs hosts -->",
        "    $ three",
        "",
        "    tool [OPTIONS] FILE",
        "",
        "    records: 2  bars: 2",
        "",
        "```python",
        ">>> 1 + 1",
        "2",
        "```",
        "",
        "```cpp",
        "int x;",
        "```",
        "",
        "<!-- docs test: slow, minutes -->",
        "```cmake",
        "add_subdirectory(path/to/qoDUVoriZodo qoDUVoriZodo)",
        "```",
    ])
    steps, problems = check_docs.parse("x.md", doc)
    assert problems == []
    assert [(s.kind, s.line, s.skip) for s in steps] == [
        ("shell", 3, None), ("shell", 11, ("not run", "needs hosts")),
        ("doctest", 17, None), ("cmake", 27, ("slow", "minutes"))]
    one, two = steps[0].commands
    assert (one.line, one.text, one.expected) == (3, "one \\\n  --more", ["out 1", "", "out 2"])
    assert (two.line, two.text, two.expected) == (8, "two", None)


@pytest.mark.parametrize("block, refused", [
    ("bash scripts/demo.sh", True),
    ("PYTHONPATH=x /usr/bin/python3 -c pass", True),
    ("build/fuzz/fuzz/fuzz_builder -merge=1 a b", True),
    ("build/fuzz/fuzz/fuzz_loaders -max_total_time=60 \\\n        a b", True),
    ("cmake --preset default -B build/python -DQODUVORIZODO_PYTHON=ON", True),
    ("tadata [--decimals N] [FILE]", False),
    ("/usr/bin/python3 -m qoduvorizodo.market INSTRUMENTS.csv OUTDIR", False),
    ("records: 250  bars: 248", False),
    ("futures = client.map(f, xs)", False),
])
def test_a_command_without_its_prompt_is_refused(block, refused):
    steps, problems = check_docs.parse("x.md", "\n    " + block + "\n")
    assert steps == []
    assert [p.what for p in problems] == (["a command shown without \"$ \""] if refused else [])


def test_a_doc_run_in_a_session(tmp_path, capsys):
    # One session: state carries on, each command's output and status are
    # its own, a marked block is not run, and what the commands leave in
    # the tree is seen.
    root = tmp_path / "tree"
    root.mkdir()
    (root / "doc.md").write_text("\n".join([
        "    $ export WORD=kept; printf 'no end'",
        "    no end",
        "    $ echo $WORD; echo to stderr >&2",
        "    kept",
        "    to stderr",
        "    $ printf 'a\\nb\\n'",
        "    a",
        "    c",
        "    $ false",
        "",
        "<!-- docs test: not run, never -->",
        "    $ touch never",
        "",
        "Text.",
        "",
        "    $ mkdir left && touch left/file top-file",
        "",
    ]))
    check_docs.subprocess.run(["git", "init", "-q"], cwd=root, check=True)
    check_docs.subprocess.run(["git", "add", "doc.md"], cwd=root, check=True)
    check_docs.subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@t", "commit",
                               "-qm", "t"], cwd=root, check=True)
    work = tmp_path / "work"
    work.mkdir()
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    assert not check_docs.check_doc(root, work, "doc.md", False, counts)
    printed = capsys.readouterr().out
    assert counts == {"passed": 3, "failed": 3, "skipped": 1}
    assert "FAILED doc.md:6: $ printf 'a\\nb\\n': output differs" in printed
    assert "    -c\n    +b" in printed
    assert "FAILED doc.md:9: false: exit status 1" in printed
    assert "FAILED doc.md:1: its commands left changes" in printed and "?? left/" in printed
    assert "top-file" not in printed
    assert not (root / "never").exists()
