# needs: cmake make g++ googletest libgtest-dev libcli11-dev g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 python3 python3-pefile clang llvm zlib1g-dev libzstd-dev libarchive-dev libz-mingw-w64-dev
# The real target: the 32-bit Windows DLL cross-built with mingw-w64 (warnings
# as errors), the checks of its export table and resources, and the whole
# test suite run under Wine.
set -euo pipefail
build=build/windows-x86
cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86

# Wine without a display, in a prefix of the build's own, made once.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export HOME="${HOME:-$PWD/$build}"
# No Wine server of this prefix outlives the stage, whatever ends it.
trap 'wineserver -k 2>/dev/null || true' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }
  wineserver -w
fi
# One server for every program of the stage. The server that wine starts
# ends with its last program (Debian's starts it with -p0) and drops a
# program that connects just then ("wine client error:0: recvmsg: Connection
# reset by peer"). Wine's own background programs (services.exe and those it
# starts) start with it, on its log: started by the first test, they would
# hold that test's output open as long as the server runs. A server left in
# this prefix by an earlier run is ended first.
wineserver -k 2>/dev/null || true
{ wineserver -p && wineboot; } </dev/null >"$build/wineserver.log" 2>&1 || {
  echo "60-windows: no Wine server started for $WINEPREFIX" >&2
  cat "$build/wineserver.log"
  exit 1
}

ctest --preset windows-x86 -j "$(nproc)" --timeout 120

# The tool's command-line tests on tadata.exe: the native test program runs
# it under Wine through tests/tadata/wine_tadata.sh.
cli=build/windows-x86-cli
cmake -S . -B "$cli" -DQODUVORIZODO_WERROR=ON \
  -DQODUVORIZODO_TADATA_UNDER_TEST="$PWD/tests/tadata/wine_tadata.sh" \
  -DQODUVORIZODO_TADATA_WINDOWS=ON >/dev/null
cmake --build "$cli" --target tadata_cli_tests -j 4 >/dev/null
TADATA_EXE="$PWD/$build/bin/tadata.exe" \
  ctest --test-dir "$cli" -R '^Tadata\.' -j 4 --timeout 300 --output-on-failure
