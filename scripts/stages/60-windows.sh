# needs: cmake make googletest g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 python3 python3-pefile clang llvm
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
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }
  wineserver -w
fi

ctest --preset windows-x86 -j "$(nproc)" --timeout 120
wineserver -w # the server ends a few seconds after the last program
