# Second compiler: clang for the same 64-bit MinGW-w64 target, with the same
# headers and libraries as the GCC build (cmake/mingw-w64-x86_64.cmake).
# Clang does not recognise Debian's "12-posix" GCC folder as a GCC version,
# so the C++ headers and the runtime libraries are named here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(TAVRIN_GCC_DIR /usr/lib/gcc/${TOOLCHAIN_PREFIX}/12-posix CACHE PATH "MinGW-w64 GCC's own folder")

find_program(CMAKE_C_COMPILER NAMES clang clang-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TOOLCHAIN_PREFIX}-windres REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${TOOLCHAIN_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${TOOLCHAIN_PREFIX})

set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  ${TAVRIN_GCC_DIR}/include/c++ ${TAVRIN_GCC_DIR}/include/c++/${TOOLCHAIN_PREFIX} ${TAVRIN_GCC_DIR}/include/c++/backward)
# libgcc_eh (posix thread model) needs winpthread after it, which clang's
# driver does not add.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${TAVRIN_GCC_DIR}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-L${TAVRIN_GCC_DIR}")
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,--start-group -lstdc++ -lgcc_eh -lpthread -Wl,--end-group -lkernel32 -luser32 -ladvapi32 -lshell32 -lole32 -luuid"
  CACHE STRING "Libraries linked into every C++ target")

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
