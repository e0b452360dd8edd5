"""plot_repairs.py on the sample data: a PNG of the size it promises, and the
same repaired records as the demo's list (the sample's # comments), each
with the repair that its fault calls for; where the picture goes, and what
is refused; a close series; the help; a picture of many repairs that does
not grow with them. Needs
qoduvorizodo importable."""
import importlib.util
import os
import re
import resource
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

HERE = Path(__file__).resolve().parent
SAMPLE = HERE.parent / "data" / "daily.csv"

# Fault (as the sample's comments word it) -> the label it must get.
EXPECTED = [
    ("missing open", "open from the last close"),
    ("zero open", "open from the last close"),
    ("high below the close", "high raised"),
    ("infinite high", "high raised"),
    ("low above the open", "low lowered"),
    ("zero low", "low raised"),
    ("zero close", "close from the open"),
    ("missing close", "close from the open"),
    ("volume", "volume cleared"),
    ("bad date", "record dropped"),
]


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def demo_faults():
    """record number -> fault, from the comments that scripts/demo.sh lists."""
    faults = {}
    for line in SAMPLE.read_text().splitlines():
        match = re.match(r"#   (\d+): (.*)", line)
        if match:
            faults[int(match[1])] = match[2]
    return faults


def test_png_and_repaired_records(tmp_path):
    png = tmp_path / "repairs.png"
    done = subprocess.run([sys.executable, str(HERE / "plot_repairs.py"), "-o", str(png)],
                          capture_output=True, text=True, timeout=120, check=True)
    assert png_size(png) == (1600, 900)
    assert png_size(HERE / "repairs.png") == (1600, 900)  # the README's picture

    listed = {}
    for line in done.stdout.splitlines():
        number, labels = re.fullmatch(r"record (\d+), date -?\d+: (.*)", line).groups()
        listed[int(number)] = labels.split(", ")
    faults = demo_faults()
    assert sorted(listed) == sorted(faults)
    for number, fault in faults.items():
        want = next(label for key, label in EXPECTED if key in fault)
        assert want in listed[number], (number, fault, listed[number])


def plot(*args, **kwargs):
    return subprocess.run([sys.executable, str(HERE / "plot_repairs.py"), *map(str, args)],
                          capture_output=True, text=True, timeout=120, **kwargs)


def listed_records(stdout):
    return [int(re.match(r"record (\d+), ", line)[1]) for line in stdout.splitlines()]


def test_a_close_series_is_built_and_listed_as_one(tmp_path):
    # The sample read as a close series: the package's report of that build,
    # not of the full bars (whose open, high and low faults are not read).
    import qoduvorizodo as q
    records = q.read_csv(str(SAMPLE), close_only=True)
    _, _, report = q.build_ta_data(records, close_only=True, report=True)
    want = sorted(np.r_[report.record[(report.flags & q.REPAIRED) != 0], report.dropped] + 1)
    done = plot("--close-only", "-o", tmp_path / "close.png", check=True)
    assert listed_records(done.stdout) == want
    full = plot("-o", tmp_path / "full.png", check=True)
    assert listed_records(full.stdout) != want
    assert png_size(tmp_path / "close.png") == (1600, 900)


def test_help_gives_the_whole_description_and_every_option():
    done = plot("--help", check=True)
    module_doc = (HERE / "plot_repairs.py").read_text().split('"""')[1]
    first_paragraph = module_doc.split("\n\n")[0]
    assert first_paragraph.endswith("writes a picture.")
    assert first_paragraph in done.stdout
    for option in ("--output", "--format", "--decimals", "--class", "--subclass",
                   "--close-only"):
        assert option in done.stdout


def limit_file_size():
    # Python ignores SIGXFSZ: a write past the limit fails as on a full disk.
    resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))


@pytest.mark.parametrize("name, options, kind, message", [
    ("picture.svg", [], b"<?xml", None),
    ("picture", ["--format", "png"], b"\x89PNG", None),
    ("picture", [], None, "picture: no picture format from its extension"),
    ("picture.png", ["--format", "bogus"], None, "picture.png: no picture format given"),
    ("fifo", ["--format", "png"], None, "fifo: cannot write: not a regular file"),
    ("old.png", [], None, "old.png: cannot write: File too large"),
])
def test_the_picture_goes_to_exactly_the_path_given(tmp_path, name, options, kind, message):
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "old.png").write_bytes(b"the old picture")
    before = sorted(os.listdir(tmp_path))
    done = plot("-o", name, *options, cwd=tmp_path,
                preexec_fn=limit_file_size if name == "old.png" else None)
    if kind:
        assert done.returncode == 0, done.stderr
        assert (tmp_path / name).read_bytes().startswith(kind)
        assert sorted(os.listdir(tmp_path)) == sorted(before + [name])
    else:
        assert done.returncode == 2
        assert done.stderr.startswith(f"plot_repairs.py: {message}")
        assert done.stderr.count("\n") == 1, done.stderr
        # Nothing written: no PATH.png beside, no temporary file, the old
        # picture whole.
        assert sorted(os.listdir(tmp_path)) == before
        assert (tmp_path / "old.png").read_bytes() == b"the old picture"


def test_no_valid_date_is_a_message(tmp_path):
    (tmp_path / "in.csv").write_text("0,0,1,1,1,1,1\n-5,0,1,1,1,1,1\n")
    done = plot(tmp_path / "in.csv", "-o", tmp_path / "out.png")
    assert done.returncode == 2
    assert done.stderr == f"plot_repairs.py: {tmp_path / 'in.csv'}: no record with a valid " \
        "date, nothing to draw\n"
    assert not (tmp_path / "out.png").exists()


def test_many_repairs_make_a_picture_of_bounded_size():
    # 20,000 records with a repair in every other one: the drawing must not
    # grow with them (a patch per candle, a label per repair would).
    module_spec = importlib.util.spec_from_file_location("plot_repairs", HERE / "plot_repairs.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    import qoduvorizodo as q
    count = 20000
    records = np.zeros(count, q.KLINE_DTYPE)
    records["date"] = 20000101 + np.arange(count)
    records["close"] = 100 + np.sin(np.arange(count) / 500)
    records["open"] = records["close"] + 0.1
    records["high"] = records["close"] + 0.5
    records["low"] = records["close"] - 0.5
    records["close"][::2] = 0.0
    records["date"][::97] = 0
    bars, _, report = q.build_ta_data(records, report=True)
    bits = module.repair_bits(records, report)
    assert len(module.repairs(bits)) > 10000
    fig = module.figure(records, bars, 2, 0, 0, bits, "many")
    try:
        for ax in fig.axes:
            assert len(ax.texts) == 0  # no label each
            assert len(ax.patches) <= 2 * module.MAX_CANDLES
            assert len(ax.collections) <= 3
        title = fig.axes[1].get_title(loc="left")
        assert f"close from the open {np.count_nonzero(bits & q.CLOSE_FROM_OPEN):,}" in title
        assert f"{np.count_nonzero(bits & q.DROPPED):,} records dropped" in title
    finally:
        import matplotlib.pyplot as plt
        plt.close(fig)
