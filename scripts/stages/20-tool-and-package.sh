# needs: cmake make g++ libgtest-dev libcli11-dev pkgconf libhowardhinnant-date-dev tzdata zlib1g-dev libzstd-dev libarchive-dev
# The installed package from outside: `cmake --install` of the native build
# into a fresh prefix, the installed tadata, and examples/consumer built
# against the prefix with find_package and with pkg-config, then run.
set -euo pipefail
cmake --preset ci >/dev/null
cmake --build --preset ci >/dev/null
bash tests/package/consumer.sh build/ci
