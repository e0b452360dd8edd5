#!/usr/bin/env python3
"""The market converter under its former name: the same command as
``python3 -m qoduvorizodo.market`` (see ``help(qoduvorizodo.market)``)."""
import sys

from qoduvorizodo.market import main

if __name__ == "__main__":
    sys.exit(main(prog="convert_market.py"))
