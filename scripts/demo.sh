#!/bin/sh
# Installs what is missing, builds the plug-ins into dist/ and renders the demo patch.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

for preset in native win32; do
    cmake --preset "$preset" -DQX_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset "$preset"
    cmake --install "build/$preset" --prefix dist >/dev/null
done
ls dist/*/
