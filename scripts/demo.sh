#!/usr/bin/env bash
# Builds the library and runs its main job on the bundled sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake make g++ libgtest-dev
cmake --preset default >/dev/null
cmake --build --preset default --target example_caller >/dev/null
./build/default/examples/example_caller
