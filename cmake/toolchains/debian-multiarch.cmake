# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
# What the cross toolchain files share: Debian's cross compilers for MCPT_CROSS_TRIPLET, the target's
# libraries and pkg-config files from its multiarch folders, and qemu-user to run what was built
# (tests and build-time helpers).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MCPT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MCPT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${MCPT_CROSS_TRIPLET})
if(MCPT_CROSS_FLAGS)
  set(CMAKE_C_FLAGS_INIT "${MCPT_CROSS_FLAGS}")
  set(CMAKE_CXX_FLAGS_INIT "${MCPT_CROSS_FLAGS}")
endif()

# Programs of the build machine, libraries and headers of the target only.
set(CMAKE_FIND_ROOT_PATH /usr/${MCPT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MCPT_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(MCPT_CROSS_EMULATOR_PATH ${MCPT_CROSS_EMULATOR})
if(MCPT_CROSS_EMULATOR_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MCPT_CROSS_EMULATOR_PATH})
endif()
