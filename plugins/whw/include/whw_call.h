// The calling convention of the Kvr-Wren host: services and callbacks take
// their first two integer arguments in ECX and EDX and the rest on the
// stack, and remove their stack arguments themselves.
#pragma once

#include <cstdint>

#define WHW_CALL __attribute__((fastcall))

static_assert(sizeof(void*) == 4, "the host's blocks hold 32-bit pointers");

// A window of the host, as the plug-in protocol passes it.
using WhwWindow = uint32_t;
