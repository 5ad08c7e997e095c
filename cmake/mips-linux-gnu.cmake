# Cross build for the 32-bit big-endian target with Debian's g++-mips-linux-gnu; unit tests run under
# qemu-user (qemu-mips with the cross sysroot). tools/cross-test does all of it:
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
# RC_CROSS_DEPS (optional) is a prefix (include/, lib/) holding target libraries that Debian does not
# ship for this sysroot; rc itself needs none beyond the C and C++ libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(RC_CROSS_SYSROOT /usr/mips-linux-gnu)

set(RC_CROSS_DEPS "${RC_CROSS_DEPS}" CACHE PATH "Prefix of target libraries built for the cross build")
# try_compile projects read this file again: hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RC_CROSS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${RC_CROSS_SYSROOT})
if(RC_CROSS_DEPS)
  get_filename_component(RC_CROSS_DEPS "${RC_CROSS_DEPS}" ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${RC_CROSS_DEPS})
  # Plain -l<name> and its headers must find the prefix, as they find the sysroot's own libraries.
  set(CMAKE_C_FLAGS_INIT "-isystem ${RC_CROSS_DEPS}/include")
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${RC_CROSS_DEPS}/include")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${RC_CROSS_DEPS}/lib")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-L${RC_CROSS_DEPS}/lib")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run target programs through qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips;-L;${RC_CROSS_SYSROOT})

# GoogleTest is not packaged for this sysroot: the tests build it from Debian's source package.
set(RC_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources compiled for the target")
