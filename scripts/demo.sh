#!/bin/sh
# Installs what is missing, builds the plug-ins into dist/ and qxhost, and renders the demo patch:
# the clock driving the panner, swept from left to right, into out/demo.wav and out/demo.png.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

for preset in native win32; do
    cmake --preset "$preset" -DQX_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset "$preset"
    cmake --install "build/$preset" --prefix dist >/dev/null
done
ls dist/*/

mkdir -p out
build/native/tools/qxhost/qxhost patch examples/demo.json -o out/demo.wav --plot out/demo.png
