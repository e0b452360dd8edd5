"""``python3 -m qoduvorizodo.market``: the command (see the package's help)."""
import sys

from .command import main

sys.exit(main())
