#!/usr/bin/env bash
# Builds and runs every test: each stage in scripts/stages, in name order.
# A stage's "# needs:" line lists the Debian packages it needs; all of them
# are checked (and installed, as root) before anything is built.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
packages=$(sed -n 's/^# needs: //p' scripts/stages/*.sh | tr ' ' '\n' | sort -u)
# shellcheck disable=SC2086
need_packages $packages
for stage in scripts/stages/*.sh; do
  echo "=== $(basename "$stage" .sh)"
  start=$SECONDS
  bash "$stage"
  echo "=== $(basename "$stage" .sh): passed in $((SECONDS - start)) s"
done
echo "all stages passed"
