# needs: python3
# The committed generated data are what their scripts write: the fuzz seed
# corpora (fuzz/seeds.py), the sample K-lines (examples/data/make_sample.py)
# and the vendor-style CSV files (tests/data/vendor/make_vendor.py),
# each run into a temporary folder and compared byte for byte, file by file.
set -euo pipefail
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seeds.py writes beside itself: run a copy.
mkdir "$work/fuzz"
cp fuzz/seeds.py "$work/fuzz/"
"$python" "$work/fuzz/seeds.py"
diff -r "$work/fuzz/corpus" fuzz/corpus
echo "fuzz/seeds.py: $(find fuzz/corpus -type f | wc -l) seed files, as committed"

mkdir "$work/data"
"$python" examples/data/make_sample.py "$work/data"
diff -r -x make_sample.py -x __pycache__ "$work/data" examples/data
echo "examples/data/make_sample.py: $(ls "$work/data" | tr '\n' ' ')as committed"

mkdir "$work/vendor"
"$python" tests/data/vendor/make_vendor.py "$work/vendor"
diff -r -x make_vendor.py -x __pycache__ "$work/vendor" tests/data/vendor
echo "tests/data/vendor/make_vendor.py: $(ls "$work/vendor" | tr '\n' ' ')as committed"
