// ENTER's frame (C8 imm16, imm8), shared by both CPU cores, each of which
// hands in its own stack access.
#pragma once

#include <cstdint>

// The level byte is taken modulo 32.
constexpr uint32_t CPU_ENTER_LEVEL_MASK = 31;

struct CpuEnterFrame {
  uint32_t frame;  // the new BP or EBP
  uint32_t esp;    // the stack pointer once the frame and the locals are made
};

// BP or EBP, the caller's frame pointers and this frame's are written below
// the stack pointer before it moves, so a fault part-way leaves SP, BP and
// the registers as they were; the caller stores the result. The core's
// stack access comes in: read(offset), write(offset, value), moved(esp,
// delta) (ESP moved by delta: SP alone on a 16-bit stack), and `mask`, with
// which the offsets of a 16-bit stack wrap within 64 KB.
template <unsigned Bits, typename Read, typename Write, typename Moved>
CpuEnterFrame cpu_enter_frame(uint32_t esp, uint32_t ebp, uint32_t locals, uint32_t level, uint32_t mask, Read read,
                              Write write, Moved moved) {
  constexpr uint32_t size = Bits / 8;
  uint32_t pushed = size;
  write((esp - pushed) & mask, ebp);
  uint32_t frame = moved(esp, 0 - size);
  if constexpr (Bits == 16) frame &= 0xFFFF;
  if (level > 0) {
    for (uint32_t i = 1; i < level; ++i) {
      uint32_t outer = read((ebp - i * size) & mask);
      pushed += size;
      write((esp - pushed) & mask, outer);
    }
    pushed += size;
    write((esp - pushed) & mask, frame);
  }
  return {frame, moved(esp, 0 - pushed - locals)};
}
