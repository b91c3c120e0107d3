#!/bin/sh
# The SDK as a module author outside this repository meets it: installs it from the native and
# the win32 build into a temporary prefix, writes a module with qx-new-module into a temporary
# folder, then builds, tests and validates it natively and as a Windows DLL (under wine).
#
#     scripts/test-sdk.sh [NATIVE_BUILD [WIN32_BUILD]]    defaults: build/native, build/win32
set -eu
cd "$(dirname "$0")/.."
native=${1:-build/native}
win32=${2:-build/win32}
work=$(mktemp -d)
if [ -z "${WINEPREFIX:-}" ]; then
    . scripts/wine-env.sh # replaces its trap: the server is stopped below
    trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi
cmake --install "$native" --prefix "$work/sdk" --component sdk >/dev/null
cmake --install "$win32" --prefix "$work/sdk" --component sdk >/dev/null

"$work/sdk/bin/qx-new-module" Slew "$work/Slew"
cd "$work/Slew"
export CMAKE_BUILD_PARALLEL_LEVEL=2
cmake --workflow --preset native
cmake --workflow --preset win32
