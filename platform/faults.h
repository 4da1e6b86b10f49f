// The program's host fault filter: an integer divide fault (SIGFPE) may be
// turned into something the program handles, by moving the faulting
// thread on to another place; every other fault, and a divide fault that
// the filter declines, takes the default action (the process ends).
#pragma once

#include <cstdint>

// The faulting thread's registers, as the filter may change them.
struct HostFaultContext {
  uint32_t eip;
  uint32_t esp;
  uint32_t ebp;
  uint32_t edi;
  uint32_t esi;
  uint32_t ebx;
  uint32_t eax;
  uint32_t ecx;
  uint32_t edx;
};

// True when the filter changed the context: the thread goes on with it.
// Runs on the faulting thread inside the signal handler: it may only read
// and write plain memory.
using HostDivideFaultFilter = bool (*)(HostFaultContext& context);

// Installs the filter for divide faults (a later call replaces it). A
// fault that arrives while the filter runs, or that it declines, restores
// the default action and recurs as a crash.
void faults_install_divide_filter(HostDivideFaultFilter filter);
