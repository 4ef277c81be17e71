# Cross-builds for 64-bit ARM Linux with Debian's cross compilers
# (crossbuild-essential-arm64) against Debian's arm64 development packages
# (libpng-dev:arm64 and the like), whose libraries live in
# /usr/lib/aarch64-linux-gnu and arch-specific headers in
# /usr/include/aarch64-linux-gnu:
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# find_package and find_library look in the multiarch folders of this
# architecture (/usr/lib/aarch64-linux-gnu), never in the host's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Programs built here run under user-mode emulation (qemu-user-static).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
