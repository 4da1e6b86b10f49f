// The memory accesses of translated code: a guest read or write at the
// offset an address template left in ECX, through the instruction's
// segment.
//
// Without paging, plain RAM is reached in line: the physical address is
// the segment base plus the offset, the memory bus's frame table gives the
// host frame of RAM (none for every other region), and a write marks the
// translation pages it touches, as the write helper marks them. An access
// that is not aligned to its size (which may run into the following 4 KB
// frame), or whose frame is not RAM, goes through the helper. With paging on every access goes through the
// helper, which tests the segment limit and walks the page tables.
//
// The in-line path uses EAX, EBX, ECX and EDX; a read leaves the value
// zero-extended in EAX, a write takes it in EAX (AL, AX).
#include "cpu/recompiler/emitters.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/memory_bus.h"

namespace {

constexpr uint32_t FRAME_OFFSET_MASK = (1u << MEM_FRAME_SHIFT) - 1;
// The high byte of a page descriptor, where its written-since mark lies.
constexpr int32_t DESCRIPTOR_HIGH_BYTE = 1;
constexpr uint8_t WRITTEN_MARK_HIGH = REC_PAGE_INVALID >> 8;

// Up to two jumps to the helper path.
struct SlowJumps {
  uint8_t* at[2];
  uint32_t count = 0;
  void add(uint8_t* jump) { at[count++] = jump; }
};

// EBX = the physical address (segment base + offset, ECX kept); EDX = the
// host frame of RAM it lies in; each way off the in-line path jumps to
// the helper with ECX still the offset.
void locate_frame(RecTranslation& t, HostWidth width, uint32_t segment, SlowJumps& slow) {
  X86Encoder& out = t.out;
  out.mov(EBX, host_abs(&rec_state.seg_base[segment]), HOST_DWORD);
  out.alu(HostAlu::ADD, EBX, ECX, HOST_DWORD);
  // An aligned word or dword never runs into the following frame.
  if (width != HOST_BYTE) {
    out.test_imm(BL, width - 1, HOST_BYTE);
    slow.add(out.jcc_forward(HostCondition::NE));
  }
  out.mov(EDX, EBX);
  out.shift_imm(HostShift::SHR, EDX, MEM_FRAME_SHIFT, HOST_DWORD);
  out.mov(EDX, host_table(mem_ram_frames, EDX, 4), HOST_DWORD);
  out.test(EDX, EDX, HOST_DWORD);
  slow.add(out.jcc_forward(HostCondition::E));
}

// The helper path behind the in-line one.
void helper_path(RecTranslation& t, SlowJumps& slow, uint32_t segment, const void* helper) {
  X86Encoder& out = t.out;
  uint8_t* done = out.jmp_forward();
  for (uint32_t i = 0; i < slow.count; ++i) out.bind(slow.at[i]);
  out.mov_imm8(DL, static_cast<uint8_t>(segment));
  out.call(helper);
  out.bind(done);
}

// The 1 KB translation pages a write of `width` bytes at the physical
// address in EBX touches, and the page before where it lies within a
// block's tail of its start, marked written (ECX is scratch).
void mark_written(X86Encoder& out, HostWidth width) {
  for (int32_t from : {-static_cast<int32_t>(REC_BLOCK_TAIL), static_cast<int32_t>(width) - 1}) {
    out.lea(ECX, EBX, from);
    out.shift_imm(HostShift::SHR, ECX, REC_PAGE_SHIFT, HOST_DWORD);
    HostMem mark = host_table(rec_cache.page_desc, ECX, 2);
    mark.disp += DESCRIPTOR_HIGH_BYTE;
    out.alu_imm(HostAlu::OR, mark, WRITTEN_MARK_HIGH, HOST_BYTE);
  }
}

inline bool in_line(const RecTranslation& t) { return !(t.mode & REC_MODE_PG); }

}  // namespace

void rec_emit_read_in(RecTranslation& t, HostWidth width, uint32_t segment) {
  X86Encoder& out = t.out;
  if (!in_line(t)) {
    out.mov_imm8(DL, static_cast<uint8_t>(segment));
    out.call(rec_read_helper(width));
    return;
  }
  SlowJumps slow;
  locate_frame(t, width, segment, slow);
  out.alu_imm(HostAlu::AND, EBX, FRAME_OFFSET_MASK, HOST_DWORD);
  if (width == HOST_DWORD) out.mov(EAX, host_mem(EDX, EBX), HOST_DWORD);
  else out.movzx(EAX, host_mem(EDX, EBX), width);
  helper_path(t, slow, segment, rec_read_helper(width));
}

void rec_emit_write_in(RecTranslation& t, HostWidth width, uint32_t segment) {
  X86Encoder& out = t.out;
  if (!in_line(t)) {
    out.mov_imm8(DL, static_cast<uint8_t>(segment));
    out.call(rec_write_helper(width));
    return;
  }
  SlowJumps slow;
  locate_frame(t, width, segment, slow);
  mark_written(out, width);
  out.alu_imm(HostAlu::AND, EBX, FRAME_OFFSET_MASK, HOST_DWORD);
  out.mov(host_mem(EDX, EBX), EAX, width);
  helper_path(t, slow, segment, rec_write_helper(width));
}

void rec_emit_read_at(RecTranslation& t, HostWidth width) { rec_emit_read_in(t, width, rec_state.segment_index); }

void rec_emit_write_at(RecTranslation& t, HostWidth width) { rec_emit_write_in(t, width, rec_state.segment_index); }

void rec_emit_read_for_update_at(RecTranslation& t, HostWidth width) {
  rec_emit_segment(t);
  t.out.call(rec_read_for_update_helper(width));
}
