"""plot_repairs.py on the sample data: a PNG of the size it promises, and the
same repaired records as the demo's list (the sample's # comments), each
with the repair that its fault calls for. Needs qoduvorizodo importable."""
import re
import struct
import subprocess
import sys
from pathlib import Path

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
