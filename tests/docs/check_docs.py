#!/usr/bin/env python3
"""Runs the commands that the docs show and compares the output they show.

    check_docs.py [--slow] ROOT DOC...
    check_docs.py --doctest FILE

ROOT is a fresh copy of the tree (a git repository of one commit, see
scripts/stages/80-docs.sh); each DOC (a path under ROOT) is read as
Markdown and its examples run in order, in one bash session per DOC that
starts in ROOT, so that `cd` and `export` carry on from block to block:

- An indented block whose first line starts with "$ " is a transcript:
  each "$ " line is a command (a line ending in a backslash goes on to the
  next), and the lines under it up to the next "$ " line are what it
  prints, standard output and standard error together as a terminal shows
  them. A line "..." stands for any number of lines, "..." inside a line
  for any text; spaces at the ends of lines and blank lines at the end do
  not count. A command with
  no lines under it is run, its output not compared. Every command must
  exit 0.
- A fenced block of Python whose lines start with ">>>" is a doctest
  (ELLIPSIS on, ending at its first failure, spaces at the ends of lines
  not counted), run by env/bin/python when the session's folder has one
  (the docs' virtual environment), else by /usr/bin/python3.
- A fenced block of CMake is configured (not built) as the body of a small
  project outside ROOT with `add_executable(app app.cpp)`, with
  path/to/qoDUVoriZodo replaced by ROOT; find_package finds what PATH leads
  to, as it does for a user.
- Other blocks (a synopsis, a sample of output, C++) are not run. An
  indented block without "$ " whose first word is a program is refused: a
  command is either shown with "$ " or marked.

A marker on the line before a block changes that: "<!-- docs test: not
run, REASON -->" (a command that cannot run here, or must not: the test
command itself) or "<!-- docs test: slow, REASON -->" (minutes: run only
with --slow). After every DOC, `git status` of ROOT may list new files at
its top (the outputs that the docs name, bars.csv), nothing else: a
command that writes into the tree or leaves a folder that git does not
ignore fails.

`--doctest FILE` runs the examples of one file so (the sessions call it).

Prints each failure with its doc, line, command and a diff (- shown in the
doc, + printed), and closes with "docs: N passed, N failed, N skipped".
Exit status 0 when none failed.
"""
import difflib
import doctest
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import uuid
from dataclasses import dataclass, field
from pathlib import Path

MARKER = re.compile(r"^<!-- docs test: (not run|slow)(?:, (.*?))? -->\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)\s*(\S*)")
# A word in capitals that stands for something to fill in (FILE, OUTDIR),
# not a variable being set (NAME=) or read ($PWD), nor a -D cache option.
PLACEHOLDER = re.compile(r"(?<![-\w$])[A-Z][A-Z_]{2,}(?![=\w])")
SHELL_WORDS = {"cd", "export", "mkdir", "cp", "rm", "ls", "cat", "echo"}
TIMEOUT = 900  # seconds for one doc's session


@dataclass
class Command:
    line: int  # 1-based line of the "$ " in the doc
    text: str  # the command as bash reads it
    expected: list = None  # the lines shown under it, None when none


@dataclass
class Step:
    kind: str  # "shell", "doctest" or "cmake"
    line: int
    commands: list = field(default_factory=list)
    text: str = ""  # a doctest's or CMake block's body
    skip: tuple = None  # ("not run" | "slow", reason)


@dataclass
class Problem:
    doc: str
    line: int
    what: str
    detail: str = ""


def parse(doc, text):
    """The steps of one doc and the problems of its layout."""
    lines = text.split("\n")
    steps, problems = [], []
    marker = None
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        found = MARKER.match(line)
        if found:
            marker = (found.group(1), found.group(2) or "")
            i += 1
            continue
        fence = FENCE.match(line)
        if fence:
            close = fence.group(1)
            info = fence.group(2).lower()
            start = i + 1  # the fence's line, 1-based; the body's first, 0-based
            i += 1
            while i < len(lines) and not lines[i].lstrip().startswith(close):
                i += 1
            body = "\n".join(lines[start:i]) + "\n"
            if info == "python" and ">>>" in body:
                steps.append(Step("doctest", start, text=body, skip=marker))
            elif info == "cmake":
                steps.append(Step("cmake", start, text=body, skip=marker))
            marker = None
            i += 1
            previous_blank = False
            continue
        if previous_blank and line.startswith("    ") and line.strip():
            start = i
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i][4:])
                i += 1
            while block and not block[-1].strip():
                block.pop()
            step = shell_step(doc, start + 1, block, marker, problems)
            if step:
                steps.append(step)
            marker = None
            previous_blank = True
            continue
        if line.strip():
            marker = None
        previous_blank = not line.strip()
        i += 1
    return steps, problems


def shell_step(doc, first, block, marker, problems):
    """A transcript's step, or None for a block that is not one."""
    if not block[0].startswith("$ "):
        if marker is None and looks_like_a_command(block):
            problems.append(Problem(doc, first, "a command shown without \"$ \"",
                                    "\n".join(block)))
        return None
    step = Step("shell", first, skip=marker)
    k = 0
    while k < len(block):
        line = block[k]
        if not line.startswith("$ "):
            problems.append(Problem(doc, first + k, "output under no command", line))
            k += 1
            continue
        command = Command(first + k, line[2:])
        while command.text.endswith("\\") and k + 1 < len(block):
            k += 1
            command.text += "\n" + block[k]
        k += 1
        output = []
        while k < len(block) and not block[k].startswith("$ "):
            output.append(block[k])
            k += 1
        command.expected = output or None
        step.commands.append(command)
    return step


def looks_like_a_command(block):
    """A block whose first word (after NAME=value settings) is a program
    on PATH, a file of the tree or a shell builtin, and that is no
    synopsis (no [OPTIONS], no placeholder in capitals)."""
    text = " ".join(block)
    if "[" in text or PLACEHOLDER.search(text) or "<" in text:
        return False
    try:
        words = shlex.split(block[0].rstrip("\\"), comments=True)
    except ValueError:
        return False
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        words.pop(0)
    if not words:
        return False
    word = words[0]
    return word in SHELL_WORDS or shutil.which(word) is not None or "/" in word


def match(expected, actual):
    """Whether the printed text matches the lines shown, "..." eliding; the
    spaces at the ends of lines do not count."""
    actual = strip_line_ends(actual).rstrip("\n")  # a block shows no blank line at its end
    pattern = []
    for line in expected:
        line = line.rstrip()
        if line == "...":
            pattern.append(r"(?:[^\n]*\n)*?")
        else:
            pattern.append("[^\n]*?".join(map(re.escape, line.split("..."))) + r"\n")
    if actual and not actual.endswith("\n"):
        actual += "\n"
    return re.fullmatch("".join(pattern), actual) is not None


def cmake_project(work, root, body, n):
    """A folder with a project whose CMakeLists.txt holds the block."""
    folder = work / f"cmake-{n}"
    folder.mkdir()
    (folder / "app.cpp").write_text("int main() { return 0; }\n")
    (folder / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(docs_example CXX)\n"
        "add_executable(app app.cpp)\n" + body.replace("path/to/qoDUVoriZodo", str(root)))
    return folder


def session_script(root, work, steps, salt):
    """The bash script of one doc: each command between two markers."""
    out = [f"cd {shlex.quote(str(root))}"]
    for s, step in enumerate(steps):
        if step.kind == "shell":
            for c, command in enumerate(step.commands):
                out.append(f"printf '%s\\n' '{salt} start {s} {c}'")
                out.append(command.text)
                out.append(f"printf '\\n%s %d\\n' '{salt} end {s} {c}' $?")
            continue
        out.append(f"printf '%s\\n' '{salt} start {s} 0'")
        if step.kind == "doctest":
            body = work / f"doctest-{s}.txt"
            body.write_text(step.text)
            out.append("if [ -x env/bin/python ]; then __python=env/bin/python; "
                       "else __python=/usr/bin/python3; fi")
            out.append(f"\"$__python\" {shlex.quote(str(Path(__file__).resolve()))} "
                       f"--doctest {shlex.quote(str(body))}")
        else:
            folder = cmake_project(work, root, step.text, s)
            out.append(f"cmake -S {shlex.quote(str(folder))} -B {shlex.quote(str(folder / 'build'))}"
                       " >/dev/null")
        out.append(f"printf '\\n%s %d\\n' '{salt} end {s} 0' $?")
    return "\n".join(out) + "\n"


def run_doc(root, work, doc, steps, slow):
    """Runs the doc's steps in one session; yields (step, command, status,
    output) for each command run, status None when the session ended first."""
    chosen = [s for s in steps if s.skip is None or (s.skip[0] == "slow" and slow)]
    salt = "DOCS-" + uuid.uuid4().hex
    script = work / "session.sh"
    script.write_text(session_script(root, work, chosen, salt))
    try:
        run = subprocess.run(["bash", str(script)], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=TIMEOUT, cwd=root)
        printed = run.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as timeout:
        printed = (timeout.stdout or b"").decode("utf-8", "replace")
    results = {}
    current = None
    for line in printed.splitlines(keepends=True):
        if line.startswith(salt):
            words = line.split()
            key = (int(words[2]), int(words[3]))
            if words[1] == "start":
                current = key
                results[key] = [None, []]
            elif current is not None:
                results[key][0] = int(words[4])
                text = "".join(results[key][1])
                results[key][1] = text[:-1] if text.endswith("\n") else text
                current = None
            continue
        if current is not None:
            results[current][1].append(line)
    for s, step in enumerate(chosen):
        count = len(step.commands) if step.kind == "shell" else 1
        for c in range(count):
            status, output = results.get((s, c), (None, []))
            if isinstance(output, list):
                output = "".join(output)
            yield step, (step.commands[c] if step.kind == "shell" else None), status, output


def tree_changes(root):
    """What `git status` lists beyond new files at the top of ROOT."""
    status = subprocess.run(["git", "status", "--porcelain"], cwd=root, check=True,
                            stdout=subprocess.PIPE, text=True).stdout
    return {entry for entry in status.splitlines()
            if not (entry.startswith("?? ") and "/" not in entry[3:])}


def check_doc(root, work, doc, slow, counts):
    text = (root / doc).read_text(encoding="utf-8")
    steps, problems = parse(doc, text)
    counts["failed"] += len(problems)
    before = tree_changes(root)
    for step in steps:
        if step.skip and not (step.skip[0] == "slow" and slow):
            n = len(step.commands) if step.kind == "shell" else 1
            counts["skipped"] += n
            print(f"{doc}:{step.line}: {step.skip[0]}: {step.skip[1]}")
    for step, command, status, output in run_doc(root, work, doc, steps, slow):
        line = command.line if command else step.line
        shown = command.text if command else f"{step.kind} block"
        if status is None:
            problems.append(Problem(doc, line, f"{shown}: did not finish "
                                    f"(the session ended or took over {TIMEOUT} s)", output))
        elif status != 0:
            problems.append(Problem(doc, line, f"{shown}: exit status {status}", output))
        elif command and command.expected is not None and not match(command.expected, output):
            printed = strip_line_ends(output).rstrip("\n").split("\n")
            diff = difflib.unified_diff([line.rstrip() for line in command.expected],
                                        printed if output else [], "shown in the doc",
                                        "printed", lineterm="", n=2)
            problems.append(Problem(doc, line, f"$ {shown}: output differs", "\n".join(diff)))
        else:
            counts["passed"] += 1
            continue
        counts["failed"] += 1
    left = sorted(tree_changes(root) - before)
    if left:
        counts["failed"] += 1
        shown = left[:20] + ([f"... and {len(left) - 20} more"] if len(left) > 20 else [])
        problems.append(Problem(doc, 1, "its commands left changes in the tree that "
                                "git does not ignore", "\n".join(shown)))
    else:
        counts["passed"] += 1
    for problem in sorted(problems, key=lambda p: p.line):
        print(f"\nFAILED {problem.doc}:{problem.line}: {problem.what}")
        if problem.detail:
            print("\n".join("    " + l for l in problem.detail.rstrip("\n").split("\n")))
    return not problems


class LineEndChecker(doctest.OutputChecker):
    """doctest's comparison with the spaces at the ends of lines dropped:
    pandas pads its lines, and a doc keeps no trailing spaces."""

    def check_output(self, want, got, optionflags):
        return super().check_output(strip_line_ends(want), strip_line_ends(got), optionflags)


def strip_line_ends(text):
    return "\n".join(line.rstrip() for line in text.split("\n"))


def run_doctest(path):
    """Runs a file's examples as `python -m doctest -o ELLIPSIS -f` does."""
    text = Path(path).read_text(encoding="utf-8")
    test = doctest.DocTestParser().get_doctest(text, {}, Path(path).name, path, 0)
    runner = doctest.DocTestRunner(LineEndChecker(),
                                   optionflags=doctest.ELLIPSIS | doctest.FAIL_FAST)
    runner.run(test)
    return 1 if runner.summarize(verbose=False).failed else 0


def main(argv):
    if argv[:1] == ["--doctest"]:
        return run_doctest(argv[1])
    slow = "--slow" in argv
    args = [a for a in argv if a != "--slow"]
    if len(args) < 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    root = Path(args[0]).resolve()
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    ok = True
    for doc in args[1:]:
        print(f"=== {doc}")
        with tempfile.TemporaryDirectory(prefix="docs-") as work:
            ok = check_doc(root, Path(work), doc, slow, counts) and ok
    print(f"docs: {counts['passed']} passed, {counts['failed']} failed, "
          f"{counts['skipped']} skipped")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
