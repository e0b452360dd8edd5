"""For every test under examples/: none may hang the run. A test still going
after LIMIT seconds (its setup and teardown too) has every thread's
traceback written to the terminal, and the run ends there with status 1."""
import faulthandler
import os

import pytest

# Generous: the slowest test takes well under a minute on a loaded machine.
LIMIT = float(os.environ.get("QODUVORIZODO_TEST_LIMIT", "300"))
terminal = []


def pytest_configure(config):
    # A copy of the terminal's stderr, taken while pytest does not capture it.
    terminal.append(os.dup(2))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item):
    faulthandler.dump_traceback_later(LIMIT, exit=True, file=terminal[0])
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()
