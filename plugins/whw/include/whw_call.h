// The calling convention of the Kvr-Wren host: services and callbacks take
// their first two integer arguments in ECX and EDX and the rest on the
// stack, and remove their stack arguments themselves.
#pragma once

#include <cstdint>

// The benchmark-only configure for the host's own word size
// (RYT_NATIVE_BENCH) builds the display devices' rendering, which never
// meets a host: there the convention and the 32-bit layouts do not apply.
#if defined(RYT_NATIVE_BENCH)
#define WHW_CALL
#define WHW_LAYOUT_ASSERT(...)
#else
#define WHW_CALL __attribute__((fastcall))
#define WHW_LAYOUT_ASSERT(...) static_assert(__VA_ARGS__)
#endif

WHW_LAYOUT_ASSERT(sizeof(void*) == 4, "the host's blocks hold 32-bit pointers");

// A window of the host, as the plug-in protocol passes it.
using WhwWindow = uint32_t;
