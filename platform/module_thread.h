// Threads a module starts (what CreateThread gives a DLL). A module's
// threads are waited for when the module is detached, so no thread is left
// running in code that the loader is about to unmap.
#pragma once

#include "platform/module.h"

#include <cstdint>
#include <functional>

struct ModuleThreadRecord;  // opaque
using ModuleThread = ModuleThreadRecord*;

// Starts body on a new thread that belongs to module (null: the program's
// own, never waited for by a detach). Null when no thread can be started.
ModuleThread module_thread_start(ModuleHandle module, std::function<void()> body);

// True when the thread has ended within timeout_ms (0 only tests it).
bool module_thread_wait(ModuleThread thread, uint32_t timeout_ms);

// The handle is no longer needed; a thread still running runs on, and its
// module's detach still waits for it.
void module_thread_close(ModuleThread thread);
