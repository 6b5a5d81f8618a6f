# Cross-build for 32-bit ARM (hard float) with Debian's cross toolchain:
#   apt-get install g++-arm-linux-gnueabihf qemu-user
#   dpkg --add-architecture armhf && apt-get update && apt-get install libxml2-dev:armhf
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
# Target libraries come from the cross toolchain (/usr/arm-linux-gnueabihf) and from Debian's
# multiarch packages (/usr/lib/arm-linux-gnueabihf, headers in /usr/include). Tests run under
# qemu-arm; GoogleTest/GMock are built for the target from /usr/src/googletest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUENVEX_CROSS_TRIPLE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${QUENVEX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUENVEX_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUENVEX_CROSS_TRIPLE})

# The cross toolchain's own root first, then the multiarch tree: find_library only looks in
# <root>/lib/arm-linux-gnueabihf and <root>/lib, so no host (x86_64) library can be picked up.
set(CMAKE_FIND_ROOT_PATH /usr/${QUENVEX_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMake picks the target's binutils (CMAKE_NM, CMAKE_OBJDUMP, CMAKE_READELF: the symbol test
# uses them) by the compilers' arm-linux-gnueabihf- prefix.

# Test binaries (and gtest_discover_tests) run through qemu on Debian's armhf runtime
# (libc6:armhf, which libxml2-dev:armhf brings): its /lib/ld-linux-armhf.so.3 and the libraries
# in /lib/arm-linux-gnueabihf. Not "-L /usr/arm-linux-gnueabihf": the cross root's loader would
# then pick up the multiarch libc.so.6, a different glibc build, and crash in pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/)

# Debian's packaged GoogleTest sources, built for the target by tests/CMakeLists.txt.
set(QUENVEX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "")

# pkg-config (FindLibXml2 asks it first) must describe the target's packages, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QUENVEX_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
