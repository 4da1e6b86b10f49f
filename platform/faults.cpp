#include "platform/faults.h"

#include <csignal>
#include <ucontext.h>

namespace {

volatile HostDivideFaultFilter divide_filter;
volatile sig_atomic_t filter_busy;

void decline() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}

// A host need not hand a signal handler the 16-byte stack alignment a
// normal call has (qemu's user-mode emulator gives 4): the handler aligns
// its own frame, since the compiler keeps SSE values there.
__attribute__((force_align_arg_pointer)) void on_divide_fault(int, siginfo_t*, void* raw_context) {
#if !defined(__i386__)
  // Only a 32-bit x86 build holds code that resumes a divide fault.
  (void)raw_context;
  decline();
#else
  auto* context = static_cast<ucontext_t*>(raw_context);
  greg_t* regs = context->uc_mcontext.gregs;
  HostDivideFaultFilter filter = divide_filter;
  if (!filter || filter_busy) {
    decline();
    return;
  }
  filter_busy = 1;
  HostFaultContext c{static_cast<uint32_t>(regs[REG_EIP]), static_cast<uint32_t>(regs[REG_ESP]),
                     static_cast<uint32_t>(regs[REG_EBP]), static_cast<uint32_t>(regs[REG_EDI]),
                     static_cast<uint32_t>(regs[REG_ESI]), static_cast<uint32_t>(regs[REG_EBX]),
                     static_cast<uint32_t>(regs[REG_EAX]), static_cast<uint32_t>(regs[REG_ECX]),
                     static_cast<uint32_t>(regs[REG_EDX])};
  bool handled = filter(c);
  filter_busy = 0;
  if (!handled) {
    // Returning re-runs the faulting instruction, which now ends the process.
    decline();
    return;
  }
  regs[REG_EIP] = static_cast<greg_t>(c.eip);
  regs[REG_ESP] = static_cast<greg_t>(c.esp);
  regs[REG_EBP] = static_cast<greg_t>(c.ebp);
  regs[REG_EDI] = static_cast<greg_t>(c.edi);
  regs[REG_ESI] = static_cast<greg_t>(c.esi);
  regs[REG_EBX] = static_cast<greg_t>(c.ebx);
  regs[REG_EAX] = static_cast<greg_t>(c.eax);
  regs[REG_ECX] = static_cast<greg_t>(c.ecx);
  regs[REG_EDX] = static_cast<greg_t>(c.edx);
#endif
}

}  // namespace

void faults_install_divide_filter(HostDivideFaultFilter filter) {
  divide_filter = filter;
  struct sigaction action {};
  action.sa_sigaction = on_divide_fault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}
