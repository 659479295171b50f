# Cross-builds with Debian's cross compiler of the triplet that
# VENDRIK_CROSS_TRIPLET names (tools/build.sh takes it from tools/machines.sh);
# the interpreter named by Python_EXECUTABLE is that machine's, run under
# emulation, so CMake reads the machine's headers, suffix and version from it.
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VENDRIK_CROSS_TRIPLET)
if(NOT VENDRIK_CROSS_TRIPLET)
  message(FATAL_ERROR "a cross build needs VENDRIK_CROSS_TRIPLET, the compiler's triplet")
endif()
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${VENDRIK_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${VENDRIK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VENDRIK_CROSS_TRIPLET}-g++)
