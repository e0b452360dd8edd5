#!/usr/bin/env bash
# tadata.exe under Wine, as the command-line tests run a native tadata: its
# arguments, streams and exit status passed through. TADATA_EXE names the
# program; WINEPREFIX and the other Wine settings come from the caller.
exec wine "${TADATA_EXE:?TADATA_EXE names tadata.exe}" "$@"
