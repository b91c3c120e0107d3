#!/bin/sh
# Installs what is missing, builds the plug-ins into dist/ (natively, as LV2 bundles in dist/lv2/
# and for 32-bit Windows) and the native qxhost, and renders the demo patch: the clock driving
# the panner, swept from left to right, into out/demo.wav and out/demo.png. Builds nothing else:
# no tests, benchmarks or examples.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# A new build folder is configured without the tests; one already configured (by
# scripts/test.sh, say) is built as it is, so that its tests stay configured.
for preset in native win32; do
    [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" -DQX_BUILD_TESTS=OFF >/dev/null
done
cmake --build build/native --target panner_plugin clock_plugin panner_plugin_lv2 clock_plugin_lv2 \
    qxhost
cmake --build build/win32 --target panner_plugin clock_plugin
for preset in native win32; do
    cmake --install "build/$preset" --prefix dist --component plugins >/dev/null
done
ls dist/*/

mkdir -p out
build/native/tools/qxhost/qxhost patch examples/demo.json -o out/demo.wav --plot out/demo.png
