#!/bin/sh
# Installs the Debian packages the project needs, when any is missing. Uses sudo when not root.
#
#     scripts/install-deps.sh          what building, the tests and the demo need
#     scripts/install-deps.sh bench    also the 32-bit Linux build of the benchmarks
set -eu

packages="cmake ninja-build g++ clang libclang-rt-14-dev clang-format valgrind
  googletest libgtest-dev libgmock-dev libbenchmark-dev libvolk2-dev
  libcli11-dev nlohmann-json3-dev libfmt-dev libsndfile1-dev libsamplerate0-dev gnuplot-nox
  g++-mingw-w64-i686-posix wine wine32:i386
  lv2-dev lilv-utils sordi jalv jackd2 libjack-jackd2-dev pkg-config sox sndfile-programs
  libxml2-utils"
if [ "${1:-}" = bench ]; then
    packages="$packages g++-multilib libbenchmark-dev:i386"
fi

missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
        missing="$missing $package"
done
[ -z "$missing" ] && exit 0

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
echo "installing:$missing"
# wine32 is an i386 package: the architecture must be known before the package lists are read.
dpkg --print-foreign-architectures | grep -q i386 || as_root dpkg --add-architecture i386
as_root apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
