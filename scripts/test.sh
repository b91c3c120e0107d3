#!/bin/sh
# Installs what is missing, builds every configuration and runs every test suite:
# native, with sanitizers, and the 32-bit Windows build under wine.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/wine-env.sh

for preset in native asan win32; do
    echo "== $preset"
    cmake --preset "$preset" -DQX_WERROR=ON >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" -j 2
done
