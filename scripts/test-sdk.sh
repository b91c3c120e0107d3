#!/bin/sh
# The SDK as a module author outside this repository meets it: installs it from the native and
# the win32 build into a temporary prefix, writes a module with qx-new-module into a temporary
# folder, then builds, tests and validates it natively and as a Windows DLL (under wine), and
# applies its LV2 bundle with lv2apply.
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

# The native build's LV2 bundle in lv2apply: Out = In x Level, equal sample for sample to qxhost
# render of the same module (the LV2 control is in volts: 5 V is 0.5).
sox -R -r 44100 -n -e floating-point -b 32 "$work/in.wav" synth 4410s whitenoise vol 0.5
LV2_PATH=$work/Slew/build/native/lv2 lv2apply -i "$work/in.wav" -o "$work/lv2.wav" \
    -c Level 5 urn:qx-module:Slew
"$work/sdk/bin/qxhost" render build/native/plugin/Slew.so --frames 4410 \
    --stream In=wav:"$work/in.wav" --set Level=0.5 -o "$work/qx.wav" >/dev/null
sndfile-cmp "$work/lv2.wav" "$work/qx.wav"
echo "Slew.lv2 in lv2apply: equal to qxhost render"
