// The memory accesses of translated code: a guest read or write at the
// offset an address template left in ECX, through the instruction's
// segment.
//
// Plain RAM is reached in line. Without paging the physical address is the
// segment base plus the offset, or the offset alone through DS, ES and SS in
// a block translated for flat data segments (REC_MODE_FLAT_DATA); with
// paging the offset is tested against the segment's limit and the linear
// address found in the data TLB (which the helpers fill and empty,
// memory_helpers.h). Without paging an address inside the window of reads
// or writes (a run of frames of the RAM base, memory_bus.h) is reached in
// line at the RAM base; any other goes to a cold path where the memory
// bus's bias tables give the host address by one addition (an access may
// run on into the following frame, which the tables allow only where that
// frame continues the first; the write bias none where either is watched).
// With paging its frame table gives the host frame of RAM (none for every
// other region). A write to a frame that holds translated code
// (rec_frame_watch), or that runs on into one, looks at the lines it
// touches on a path of its own and drops the blocks made from any that
// hold translated code, as the write helper drops them; a write to any
// other frame is a plain store. Those paths and the helper's lie behind
// the block's exit (its cold paths), out of the in-line path. With paging
// an access that is not aligned to its size (which may run into another
// frame), and in every mode an access beyond the limit, missing from the
// TLB or off RAM, and a write to a frame of page-table entries the TLB was
// walked from, goes through the helper, which does it all, faults and the
// emptying of the TLB included.
//
// The in-line path uses EAX, EBX, ECX and EDX; a read leaves the value
// zero-extended in EAX, a write takes it in EAX (AL, AX).
#include "cpu/recompiler/emitters.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/memory_bus.h"

namespace {

constexpr uint32_t FRAME_OFFSET_MASK = (1u << MEM_FRAME_SHIFT) - 1;

// The jumps to the helper path, which lies among the block's cold paths.
struct SlowJumps {
  uint8_t* at[5];
  uint32_t count = 0;
  void add(uint8_t* jump) { at[count++] = jump; }
};

inline bool paged(const RecTranslation& t) { return t.mode & REC_MODE_PG; }

// Through DS, ES or SS of flat data segments ECX holds both the offset and
// the address, and EBX is free.
inline HostReg address_register(const RecTranslation& t, uint32_t segment) {
  return rec_offset_is_address(t, segment) ? ECX : EBX;
}

// The linear address (the physical one without paging) in EBX, or in ECX
// where it is the offset, ECX the offset still; then with paging the limit
// test, the alignment test and EDX = the TLB's entry of the page.
void locate(RecTranslation& t, HostWidth width, uint32_t segment, SlowJumps& slow) {
  X86Encoder& out = t.out;
  HostReg address = address_register(t, segment);
  if (address == EBX) {
    out.mov(EBX, host_abs(&rec_state.seg_base[segment]), HOST_DWORD);
    out.alu(HostAlu::ADD, EBX, ECX, HOST_DWORD);
  }
  if (paged(t)) {
    out.alu(HostAlu::CMP, ECX, host_abs(&rec_state.seg_limit[segment]), HOST_DWORD);
    slow.add(out.jcc_forward_far(HostCondition::A));
  }
  // With paging an aligned word or dword never runs into the following
  // frame, which may be any.
  if (paged(t) && width != HOST_BYTE) {
    out.test_imm(BL, width - 1, HOST_BYTE);
    slow.add(out.jcc_forward_far(HostCondition::NE));
  }
  if (paged(t)) {
    out.mov(EDX, EBX);
    out.shift_imm(HostShift::SHR, EDX, MEM_FRAME_SHIFT, HOST_DWORD);
    out.mov(EDX, host_table(rec_tlb, EDX, 4), HOST_DWORD);
    out.test(EDX, EDX, HOST_DWORD);
    slow.add(out.jcc_forward_far(HostCondition::E));
  }
}

// reg = the entry of `table` (mem_ram_frames, or without paging one of
// the bias tables) for the frame of the physical page in `from` (an
// address of it, or a TLB entry), or a jump to the helper where it has
// none. With paging a write first looks at the frame's watch and goes to
// `watched` where it is set; `resume` is where the entry is taken (reg the
// frame's number).
struct Watch {
  uint8_t* watched;
  uint8_t* resume;
};
void host_frame(X86Encoder& out, HostReg reg, HostReg from, const void* table, Watch* watch, SlowJumps& slow) {
  if (reg != from) out.mov(reg, from);
  out.shift_imm(HostShift::SHR, reg, MEM_FRAME_SHIFT, HOST_DWORD);
  if (watch) {
    out.alu_imm(HostAlu::CMP, host_table(rec_frame_watch, reg, 1), 0, HOST_BYTE);
    watch->watched = out.jcc_forward_far(HostCondition::NE);
    watch->resume = out.position();
  }
  out.mov(reg, host_table(table, reg, 4), HOST_DWORD);
  out.test(reg, reg, HOST_DWORD);
  slow.add(out.jcc_forward_far(HostCondition::E));
}

// The host address of the access: without paging the frame's bias and the
// physical address in `address`, with it the frame and EBX's offset in it.
HostMem host_address(RecTranslation& t, HostReg frame, HostReg address) {
  if (paged(t)) t.out.alu_imm(HostAlu::AND, EBX, FRAME_OFFSET_MASK, HOST_DWORD);
  return host_mem(frame, address);
}

// A load of `width` bytes into EAX, zero-extended.
void load(X86Encoder& out, HostMem at, HostWidth width) {
  if (width == HOST_DWORD) out.mov(EAX, at, HOST_DWORD);
  else out.movzx(EAX, at, width);
}

// The window's missed path finds the frame in the bias table and makes the
// access there, or goes to the helper where the frame has no bias.
// `to_helper` gets the jump to the helper, bound on the same cold path.
void missed_window(X86Encoder& cold, HostReg address, MemWindowKind kind, SlowJumps& to_helper) {
  const uintptr_t* table = mem_windows[kind].table;
  host_frame(cold, EDX, address, table, nullptr, to_helper);
  rec_emit_window_miss(cold, address, kind);
}

// The helper path of an access; `rebuild` where ECX was used: the offset
// is the linear address in EBX less the segment base. The helper may
// fault, so EBP holds the instruction's EIP across the call and takes up
// its lag again after it, as the in-line path left it, and EDI the flags
// deferred so far (made here: the cold paths that reach RAM without a
// call leave them deferred).
void slow_path(X86Encoder& out, const SlowJumps& slow, uint32_t segment, const void* helper, bool rebuild, int32_t lag,
               bool measuring) {
  if (!measuring) {
    for (uint32_t i = 0; i < slow.count; ++i) out.bind_far(slow.at[i]);
  }
  rec_emit_cold_entry(out);
  if (rebuild) {
    out.mov(ECX, EBX);
    out.alu(HostAlu::SUB, ECX, host_abs(&rec_state.seg_base[segment]), HOST_DWORD);
  }
  if (lag) out.lea(EBP, EBP, lag);
  out.mov_imm8(DL, static_cast<uint8_t>(segment));
  out.call(helper);
  if (lag) out.lea(EBP, EBP, -lag);
}

// A read's helper path, behind the block's exit, back to where the in-line
// path goes on.
void helper_path(RecTranslation& t, const SlowJumps& slow, uint32_t segment, const void* helper) {
  uint8_t* resume = t.out.position();
  auto lag = static_cast<int32_t>(t.eip_lag);
  rec_add_cold_path(
      t,
      [=](X86Encoder& out, bool measuring) {
        slow_path(out, slow, segment, helper, false, lag, measuring);
        out.jmp(resume);
      });
}

// CF = whether the 64-byte line of the byte `at` bytes from the physical
// address in `phys` holds translated code: the page's lines in `mask`, the
// line's number in `line` (changed; a 16-bit bit test takes its low four
// bits).
void test_code_line(X86Encoder& out, HostReg phys, int32_t at, HostReg mask, HostReg line) {
  out.lea(line, phys, at);
  out.mov(mask, line);
  out.shift_imm(HostShift::SHR, mask, REC_PAGE_SHIFT, HOST_DWORD);
  out.movzx(mask, host_table(rec_cache.code_lines, mask, 2), HOST_WORD);
  out.shift_imm(HostShift::SHR, line, REC_LINE_SHIFT, HOST_DWORD);
  out.bit(HostBitOp::BT, mask, line, HOST_WORD);
}

// A write of `width` bytes at the physical address in `phys` to a frame of
// translated code: where a line it touches holds translated code, the
// blocks made from it are dropped before the write (`mask` and `line` are
// changed, every other register kept).
void drop_written_code(X86Encoder& out, HostReg phys, HostWidth width, HostReg mask, HostReg line) {
  constexpr uint32_t LINE_OFFSET_MASK = (1u << REC_LINE_SHIFT) - 1;
  test_code_line(out, phys, 0, mask, line);
  uint8_t* holds[2] = {out.jcc_forward(HostCondition::B), nullptr};
  uint8_t* within = nullptr;
  if (width != HOST_BYTE) {
    // The last byte only where it lies in the following line.
    out.mov(line, phys);
    out.alu_imm(HostAlu::AND, line, LINE_OFFSET_MASK, HOST_DWORD);
    out.alu_imm(HostAlu::CMP, line, LINE_OFFSET_MASK + 1 - width, HOST_DWORD);
    within = out.jcc_forward(HostCondition::BE);
    test_code_line(out, phys, static_cast<int32_t>(width) - 1, mask, line);
    holds[1] = out.jcc_forward(HostCondition::B);
  }
  uint8_t* none = out.jmp_forward();
  for (uint8_t* hold : holds)
    if (hold) out.bind(hold);
  out.push_imm(width);
  out.push(phys);
  out.call(reinterpret_cast<const void*>(&rec_code_written_thunk));
  out.bind(none);
  if (within) out.bind(within);
}

}  // namespace

RecWindowJumps rec_emit_window_test(X86Encoder& out, HostReg address, MemWindowKind kind) {
  MemBiasWindow& window = mem_windows[kind];
  out.alu(HostAlu::CMP, address, host_abs(&window.end), HOST_DWORD);
  uint8_t* above = out.jcc_forward_far(HostCondition::AE);
  out.alu(HostAlu::CMP, address, host_abs(&window.start), HOST_DWORD);
  return {above, out.jcc_forward_far(HostCondition::B)};
}

void rec_emit_window_miss(X86Encoder& cold, HostReg address, MemWindowKind kind) {
  MemBiasWindow& window = mem_windows[kind];
  cold.mov(host_abs(&window.last_miss), address, HOST_DWORD);
  cold.alu_imm(HostAlu::ADD, host_abs(&window.misses), 1, HOST_DWORD);
}

bool rec_offset_is_address(const RecTranslation& t, uint32_t segment) {
  return (t.mode & REC_MODE_FLAT_DATA) && !paged(t) &&
         (segment == REC_SEG_DS || segment == REC_SEG_ES || segment == REC_SEG_SS);
}

void rec_emit_read_in(RecTranslation& t, HostWidth width, uint32_t segment) {
  X86Encoder& out = t.out;
  SlowJumps slow;
  locate(t, width, segment, slow);
  HostReg address = address_register(t, segment);
  if (!paged(t)) {
    RecWindowJumps missed = rec_emit_window_test(out, address, MEM_WINDOW_READ);
    load(out, host_mem(address, rec_ram_base_displacement()), width);
    uint8_t* resume = out.position();
    auto lag = static_cast<int32_t>(t.eip_lag);
    rec_add_cold_path(
        t,
        [=](X86Encoder& cold, bool measuring) {
          if (!measuring) missed.bind(cold);
          SlowJumps to_helper;
          missed_window(cold, address, MEM_WINDOW_READ, to_helper);
          load(cold, host_mem(EDX, address), width);
          cold.jmp(resume);
          slow_path(cold, to_helper, segment, rec_read_helper(width), false, lag, measuring);
          cold.jmp(resume);
        });
    return;
  }
  host_frame(out, EDX, EDX, mem_ram_frames, nullptr, slow);
  load(out, host_address(t, EDX, address), width);
  helper_path(t, slow, segment, rec_read_helper(width));
}

// A write to a watched frame, or one running on into a watched frame, looks
// at the code lines it touches on a cold path (with paging, a frame of
// page-table entries goes through the helper, which empties the TLB) and
// stores; the helper path rebuilds the offset where the look used ECX.
// Without paging the in-line path stores only inside the window of writes,
// whose frames all have a write bias, which no such write has.
void rec_emit_write_in(RecTranslation& t, HostWidth width, uint32_t segment) {
  X86Encoder& out = t.out;
  SlowJumps slow;
  locate(t, width, segment, slow);
  const void* helper = rec_write_helper(width);
  auto lag = static_cast<int32_t>(t.eip_lag);
  if (!paged(t)) {
    HostReg address = address_register(t, segment);
    HostReg scratch = address == ECX ? EBX : ECX;
    RecWindowJumps missed = rec_emit_window_test(out, address, MEM_WINDOW_WRITE);
    out.mov(host_mem(address, rec_ram_base_displacement()), EAX, width);
    uint8_t* resume = out.position();
    rec_add_cold_path(t, [=](X86Encoder& cold, bool measuring) {
      SlowJumps to_helper = slow;
      if (!measuring) missed.bind(cold);
      SlowJumps unwritable;
      missed_window(cold, address, MEM_WINDOW_WRITE, unwritable);
      cold.mov(host_mem(EDX, address), EAX, width);
      cold.jmp(resume);
      cold.bind_far(unwritable.at[0]);
      cold.mov(EDX, address);
      cold.shift_imm(HostShift::SHR, EDX, MEM_FRAME_SHIFT, HOST_DWORD);
      cold.alu_imm(HostAlu::CMP, host_table(rec_frame_watch, EDX, 1), 0, HOST_BYTE);
      uint8_t* watched = cold.jcc_forward(HostCondition::NE);
      HostMem following = host_table(rec_frame_watch, EDX, 1);
      following.disp += 1;
      cold.alu_imm(HostAlu::CMP, following, 0, HOST_BYTE);
      uint8_t* unwatched = cold.jcc_forward(HostCondition::E);
      cold.bind(watched);
      drop_written_code(cold, address, width, scratch, EDX);
      cold.mov(EDX, address);
      cold.shift_imm(HostShift::SHR, EDX, MEM_FRAME_SHIFT, HOST_DWORD);
      cold.bind(unwatched);
      cold.mov(EDX, host_table(mem_ram_bias, EDX, 4), HOST_DWORD);
      cold.test(EDX, EDX, HOST_DWORD);
      to_helper.add(cold.jcc_forward_far(HostCondition::E));
      cold.mov(host_mem(EDX, address), EAX, width);
      cold.jmp(resume);
      slow_path(cold, to_helper, segment, helper, scratch == ECX, lag, measuring);
      cold.jmp(resume);
    });
    return;
  }
  // The frame in ECX (EDX holds the TLB entry, the frame plus
  // REC_TLB_VALID).
  Watch watch;
  host_frame(out, ECX, EDX, mem_ram_frames, &watch, slow);
  out.mov(host_address(t, ECX, EBX), EAX, width);
  uint8_t* resume = out.position();
  rec_add_cold_path(t, [=](X86Encoder& cold, bool measuring) {
    SlowJumps to_helper = slow;
    if (!measuring) cold.bind_far(watch.watched);
    cold.test_imm(host_table(rec_frame_watch, ECX, 1), REC_FRAME_WALKED, HOST_BYTE);
    to_helper.add(cold.jcc_forward_far(HostCondition::NE));
    // EDX = the physical address; the look at its lines; ECX = its frame
    // again.
    cold.mov(ECX, EBX);
    cold.alu_imm(HostAlu::AND, ECX, FRAME_OFFSET_MASK, HOST_DWORD);
    cold.lea(EDX, EDX, ECX, 1, -static_cast<int32_t>(REC_TLB_VALID));
    cold.push(EBX);
    drop_written_code(cold, EDX, width, ECX, EBX);
    cold.pop(EBX);
    cold.mov(ECX, EDX);
    cold.shift_imm(HostShift::SHR, ECX, MEM_FRAME_SHIFT, HOST_DWORD);
    cold.jmp(watch.resume);
    slow_path(cold, to_helper, segment, helper, true, lag, measuring);
    cold.jmp(resume);
  });
}

void rec_emit_read_at(RecTranslation& t, HostWidth width) { rec_emit_read_in(t, width, t.segment_index); }

void rec_emit_write_at(RecTranslation& t, HostWidth width) { rec_emit_write_in(t, width, t.segment_index); }

void rec_emit_read_for_update_at(RecTranslation& t, HostWidth width) {
  rec_emit_segment(t);
  t.out.call(rec_read_for_update_helper(width));
}
