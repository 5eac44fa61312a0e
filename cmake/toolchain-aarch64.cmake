# Linux on 64-bit ARM from an x86-64 Debian machine: the aarch64 cross
# compiler, the arm64 multiarch libraries (zlib1g-dev:arm64), and the tests
# run under qemu-aarch64, which finds the arm64 loader and libraries where
# multiarch puts them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
