# 32-bit x86 Linux built on an x86-64 Debian host with g++-multilib: the instruction set and the
# SSE2 arithmetic of the shipped 32-bit plug-ins, in a build where Google Benchmark (Debian's
# libbenchmark-dev:i386) runs without an emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
