# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# Cross build for 32-bit ARM Linux (hard float) with Debian's cross toolchain
# (crossbuild-essential-armhf) and the armhf development packages installed through multiarch.
# (time_t and file offsets are 64-bit on every 32-bit target: see the top-level CMakeLists.txt.)
# -Wno-psabi: GCC's notes that the passing of some arguments changed in GCC 7.1 concern only code
# linked with objects of compilers older than that.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(MCPT_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MCPT_CROSS_EMULATOR qemu-arm-static)
set(MCPT_CROSS_FLAGS "-Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
