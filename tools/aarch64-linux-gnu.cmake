# Cross-builds for arm64 with Debian's cross compiler; the interpreter named
# by Python_EXECUTABLE is the arm64 one, run under emulation, so CMake reads
# the arm64 headers, suffix and version from it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
