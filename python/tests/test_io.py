"""read_csv, read_raw and to_csv: the tool's loaders and writer."""

import gzip
import os
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import qoduvorizodo as q
from conftest import DATA


def test_csv_and_raw_samples_hold_the_same_fields(sample_csv, sample_raw):
    csv, raw = q.read_csv(sample_csv), q.read_raw(sample_raw)
    assert csv.dtype == raw.dtype == q.KLINE_DTYPE
    for name in q.COLUMNS:
        np.testing.assert_array_equal(csv[name], raw[name])
    assert csv.flags.c_contiguous and csv.flags.writeable


def test_csv_forms_are_read_as_the_tool_reads_them(tmp_path):
    path = tmp_path / "r.csv"
    path.write_bytes(b"# note\r\ndate,time,open,high,low,close,volume\r\n"
                     b"\r\n1,-2,,INF,-infinity,nan,1e400\n"
                     b"-2147483648,2147483647,0.125,-0,1e-400,3,4")
    records = q.read_csv(str(path))
    assert records["date"].tolist() == [1, -(2**31)]
    assert records["time"].tolist() == [-2, 2**31 - 1]
    assert np.isnan(records["open"][0]) and np.isnan(records["close"][0])
    assert records["high"].tolist()[0] == np.inf
    assert records["low"].tolist() == [-np.inf, 0.0]
    assert records["volume"].tolist() == [np.inf, 4.0]
    assert np.signbit(records["high"][1])
    assert records.tobytes()[4:8] == b"\0" * 4


@pytest.mark.parametrize("reader, suffix, content", [
    (q.read_csv, ".csv", b"date,time,open,high,low,close,volume\n1,2,3\n"),
    (q.read_csv, ".csv", b"2025-02-30,1,1,1,1,1,1\n"),
    (q.read_csv, ".csv", b"Day,Price\n2025-01-02,1\n"),
    (q.read_csv, ".csv", b"date,close,open,high\n1,1,1,1\n"),
    (q.read_csv, ".csv", b"1,1,+1,1,1,1,1\n"),
    (q.read_csv, ".csv", b"1,1,1,1,1,1, 1\n"),
    (q.read_raw, ".bin", bytes(130)),
])
def test_bad_files_give_the_tools_message(tadata, tmp_path, reader, suffix,
                                          content):
    path = tmp_path / ("in" + suffix)
    path.write_bytes(content)
    status, _, err = tadata(path)
    assert status == 2
    with pytest.raises(ValueError) as raised:
        reader(path)
    assert "tadata: " + str(raised.value) == err.strip()


def test_gzip_files_read_as_their_plain_text(tadata, tmp_path, sample_csv,
                                            sample_raw):
    plain = Path(sample_csv).read_bytes()
    half = plain.index(b"\n", len(plain) // 2) + 1
    packed = gzip.compress(plain[:half]) + gzip.compress(plain[half:])
    path = tmp_path / "in.csv.gz"
    path.write_bytes(packed)  # two members: one input
    assert q.read_csv(path).tobytes() == q.read_csv(sample_csv).tobytes()
    (tmp_path / "named.csv").write_bytes(packed)  # told by its bytes alone
    assert q.read_csv(tmp_path / "named.csv").tobytes() == \
        q.read_csv(sample_csv).tobytes()
    raw = tmp_path / "in.bin.gz"
    raw.write_bytes(gzip.compress(Path(sample_raw).read_bytes()))
    assert q.read_raw(raw).tobytes() == q.read_raw(sample_raw).tobytes()
    for cut in (packed[:300], packed[:-3]):
        path.write_bytes(cut)
        status, _, err = tadata(path)
        assert status == 2
        with pytest.raises(ValueError) as raised:
            q.read_csv(path)
        assert "tadata: " + str(raised.value) == err.strip()
        assert f"compressed byte {len(cut)}" in err


def test_unreadable_files_raise_oserror(tmp_path):
    with pytest.raises(FileNotFoundError):
        q.read_csv(tmp_path / "missing.csv")
    with pytest.raises(IsADirectoryError):
        q.read_raw(tmp_path)


def _release_reader(fifo):
    """A reader still waiting on `fifo` after a while gets an end of file,
    so that a reader that waits fails instead of hanging."""
    time.sleep(3)
    try:
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass  # no reader waits


@pytest.mark.parametrize("reader", [q.read_csv, q.read_raw])
def test_only_regular_files_are_read(tmp_path, reader):
    # A FIFO without a writer would block for ever, /dev/zero never end: both
    # are refused at once, also through a link.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    threading.Thread(target=_release_reader, args=(fifo,), daemon=True).start()
    (tmp_path / "link").symlink_to(fifo)
    for path in (fifo, tmp_path / "link", "/dev/zero"):
        with pytest.raises(OSError, match="not a regular file"):
            reader(path)
    (tmp_path / "file").symlink_to(DATA / "daily.csv")
    assert len(q.read_csv(tmp_path / "file")) == 250


def test_empty_raw_file_is_no_records(tmp_path):
    (tmp_path / "e.bin").write_bytes(b"")
    assert q.read_raw(tmp_path / "e.bin").shape == (0,)


def test_to_csv_writes_the_tools_lines():
    bars = np.array([(1, 2, 3, 4, 5, 6, -0.0), (q.NO_VALUE, 0, 0, 0, 0, 0,
                                                np.inf),
                     (7, 8, 9, 10, 11, 12, 0.1)], dtype=q.BAR_DTYPE)
    assert q.to_csv(bars) == (
        b"date,time,open,high,low,close,volume\n1,2,3,4,5,6,-0\n"
        b"-2147483648,0,0,0,0,0,inf\n7,8,9,10,11,12,0.1\n")
    assert q.to_csv(bars[:0]) == b"date,time,open,high,low,close,volume\n"


@pytest.mark.parametrize("bars, error, message", [
    (np.zeros(2, dtype=q.KLINE_DTYPE), TypeError,
     "bars: expected dtype BAR_DTYPE"),
    ([(1, 2, 3, 4, 5, 6, 7.0)], TypeError,
     "bars: expected a numpy array of BAR_DTYPE, not list"),
    (np.zeros(4, dtype=q.BAR_DTYPE)[::2], ValueError,
     "bars: the array is not C-contiguous"),
    (np.zeros((1, 1), dtype=q.BAR_DTYPE), ValueError,
     "bars: expected a one-dimensional array"),
])
def test_to_csv_refuses_other_arrays(bars, error, message):
    with pytest.raises(error, match="^" + message):
        q.to_csv(bars)


class _Reader:
    """A file object whose read() gives `data` as it is."""

    def __init__(self, data):
        self.data = data

    def read(self):
        return self.data


def test_every_source_is_named_on_one_line(tmp_path):
    # Names that are bytes, not UTF-8 (surrogate escapes in str) or hold a
    # line break are shown as text on one line; a descriptor by its number.
    path = os.fsencode(tmp_path) + b"/bad\xff\n.csv"
    with open(path, "wb") as file:
        file.write(b"date,close\nxx,1\n")
    shown = os.fsdecode(tmp_path) + "/bad\\xff\\n.csv"
    descriptor = os.open(path, os.O_RDONLY)
    with open(path, "rb") as by_bytes, open(os.fsdecode(path), "rb") as by_text, \
            open(descriptor, "rb") as by_number:
        for source, name in ((path, shown), (os.fsdecode(path), shown),
                             (by_bytes, shown), (by_text, shown),
                             (by_number, f"<file descriptor {descriptor}>")):
            with pytest.raises(ValueError) as raised:
                q.read_csv(source, close_only=True)
            text = str(raised.value)
            assert text.startswith(f'{name}: line 2: date "xx" ') and "\n" not in text


@pytest.mark.parametrize("data, error, message", [
    (None, OSError, "non-blocking, with nothing to read: '<file>'"),
    (5, TypeError, "<file>: read() gave int, not bytes or str"),
    ("date,close\n\ud800,1\n", ValueError,
     "<file>: the text read holds U+D800, a lone surrogate, which UTF-8 cannot encode"),
])
def test_file_objects_that_give_no_bytes_are_refused(data, error, message):
    with pytest.raises(error) as raised:
        q.read_csv(_Reader(data))
    assert str(raised.value).endswith(message)


def test_a_non_blocking_pipe_is_refused_not_read_in_part():
    # Read whole it would give what the writer wrote so far, and nothing at
    # all before the writer starts.
    for written in (b"", b"date,close\n20250102,1\n"):
        read_end, write_end = os.pipe()
        os.write(write_end, written)
        os.set_blocking(read_end, False)
        with open(read_end, "rb") as reader, open(write_end, "wb"):
            with pytest.raises(BlockingIOError, match="non-blocking"):
                q.read_csv(reader, close_only=True)
