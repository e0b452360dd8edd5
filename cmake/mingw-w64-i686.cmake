# Cross build for 32-bit x86 Windows with Debian's mingw-w64, posix-threads
# variant (g++-mingw-w64-i686-posix). The programs it builds run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(QODUVORIZODO_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QODUVORIZODO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QODUVORIZODO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QODUVORIZODO_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${QODUVORIZODO_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Libraries and packages come from the target's root only; build tools run on
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QODUVORIZODO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
