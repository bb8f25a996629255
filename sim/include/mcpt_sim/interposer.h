// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Interposers of C library functions, each defined under the exact symbol it replaces.
//
// On a 32-bit target built with 64-bit file offsets and time (_FILE_OFFSET_BITS=64, _TIME_BITS=64)
// the C library's headers bind a call of open to the symbol open64, of ftruncate to ftruncate64, of
// mmap to mmap64, of ioctl to __ioctl_time64 and of sem_timedwait to __sem_timedwait64. A definition
// written as `int open(...)` then carries the name open64 (and clashes with a definition of open64),
// and forwarding it to the next "open" would call the variant with 32-bit offsets. MCPT_INTERPOSE
// defines a function under the symbol it is given; MCPT_LFS_SYMBOL and MCPT_TIME64_SYMBOL name the
// symbol that a call of the plain name binds to, so that an interposer written under the plain name
// forwards to the next definition of that same symbol.
#pragma once

#include <features.h>

#define MCPT_INTERPOSE(ret, cname, symbol, params)                                      \
    extern "C" __attribute__((visibility("default"))) ret cname params __asm__(symbol); \
    extern "C" __attribute__((visibility("default"))) ret cname params

#ifdef __USE_FILE_OFFSET64
#define MCPT_LFS_SYMBOL(name) name "64"
#else
#define MCPT_LFS_SYMBOL(name) name
#endif

// True where the C library has the 64-bit-time variants beside the plain functions.
#ifdef __USE_TIME_BITS64
#define MCPT_TIME64_VARIANTS              1
#define MCPT_TIME64_SYMBOL(plain, time64) time64
#else
#define MCPT_TIME64_VARIANTS              0
#define MCPT_TIME64_SYMBOL(plain, time64) plain
#endif
