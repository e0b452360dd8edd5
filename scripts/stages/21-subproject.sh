# needs: cmake make g++
# The library built from its sources inside another project
# (examples/subproject, add_subdirectory): only the two libraries and the
# parent's program are built, the parent's build type stays its own, and
# the program runs on the sample data.
set -euo pipefail
bash tests/package/subproject.sh
