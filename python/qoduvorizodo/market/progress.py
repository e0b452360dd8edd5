"""The count of instruments done, as a bar on a terminal."""
import threading
import time


class Progress:
    def __init__(self, total, stream):
        self.total, self.stream = total, stream
        self.seen = set()
        self.start = time.monotonic()
        self.lock = threading.Lock()

    def done(self, index):
        with self.lock:
            self.seen.add(index)
            self.show()

    def show(self, end=""):
        share = len(self.seen) / self.total if self.total else 1.0
        bar = "#" * int(40 * share)
        self.stream.write(f"\r[{bar:<40}] | {100 * share:3.0f}% Completed | "
                          f"{len(self.seen)} of {self.total} instruments | "
                          f"{time.monotonic() - self.start:.1f}s{end}")
        self.stream.flush()

    def finish(self):
        with self.lock:
            self.show("\n")
