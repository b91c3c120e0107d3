#!/bin/sh
# Installs what is missing, builds every configuration and runs every test suite:
# native, with sanitizers, and the 32-bit Windows build under wine.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

. scripts/wine-env.sh

for preset in native asan win32; do
    echo "== $preset"
    cmake --preset "$preset" -DQX_WERROR=ON -DQX_BUILD_TESTS=ON >/dev/null
    cmake --build --preset "$preset" -j 2
    ctest --preset "$preset" -j 2
done

# The installed SDK: a module written by qx-new-module outside the checkout, built natively and
# for Windows against it, tested and validated.
echo "== sdk"
scripts/test-sdk.sh build/native build/win32

# Instances on several threads under ThreadSanitizer: only that test.
echo "== tsan"
cmake --preset tsan -DQX_WERROR=ON >/dev/null
cmake --build --preset tsan -j 2
ctest --preset tsan

# The fuzz targets: the kept inputs once each, then 30 seconds of fuzzing per target.
echo "== fuzz"
cmake --preset fuzz -DQX_WERROR=ON >/dev/null
cmake --build --preset fuzz -j 2
ctest --preset fuzz -j 2
tests/fuzz/run-fuzzers.sh build/fuzz 30
