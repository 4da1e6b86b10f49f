// The protected-mode half of the far transfers: target resolution (code
// segment, call gate, task segment), the task switch and the task return,
// and what an instruction that transfers control remembers of its start.
#pragma once

#include <cstdint>

#include "cpu/interp/cpu.h"

// Where a fault inside a far transfer or a delivery restarts from: the
// whole CPU state and the mode word's size and stack-width bits as the
// instruction found them (a task switch moves this point to the new task
// once its registers are in), and the address of the instruction that
// follows, which a task switch saves as the outgoing EIP. Scopes nest: each
// restores the one it replaced when it ends.
struct CpuTransferStart {
  bool active;
  uint32_t next_eip;
  uint32_t mode;
  InterpCpuState state;
};

class CpuTransferScope {
 public:
  explicit CpuTransferScope(uint32_t next_eip);
  ~CpuTransferScope();
  CpuTransferScope(const CpuTransferScope&) = delete;
  CpuTransferScope& operator=(const CpuTransferScope&) = delete;

 private:
  CpuTransferStart outer_;
};

// Puts back what the active scope remembered (nothing without one); CR2,
// which the fault being raised has just set, stays. Every fault raise runs
// it first, so the fault is delivered with the registers of the restart
// point.
void cpu_transfer_restore();
// The task switch has loaded the new task's registers: from here a fault
// restarts in the new task, at its EIP.
void cpu_transfer_commit();

// The target in the CS slot and the offset in eip: CPL from its RPL, then
// by the descriptor a call gate, an available 386 task segment or a code
// segment. A not-present descriptor raises #NP with the selector.
void cpu_far_transfer_pm(uint32_t nesting);
// Whether a protected-mode far CALL to this selector keeps its return
// address itself: a task segment saves it in the outgoing task, a call gate
// pushes it with the gate's width. Such a CALL pushes nothing first.
bool cpu_far_target_keeps_return(uint32_t selector);
// IRET with NT set: back to the task named by the back link.
void cpu_task_return();
// ESP (SP in a 286 task segment) and SS of this privilege level from the
// current task segment, in that segment's layout; the new SS chooses the
// stack width. The caller pushes what the new stack keeps.
void cpu_load_inner_stack(uint32_t level);
// Code state, size bits and EIP mask of a protected-mode code segment
// (far_control.cpp), from its D bit.
void cpu_set_protected_code_size(bool size32);
