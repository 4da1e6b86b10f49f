// The emitters of IN and OUT (E4-E7, EC-EF).
//
// The handler is the I/O bus's table entry of the port, loaded when the
// instruction runs (one load, so a handler installed after the translation
// is the one called), and called with the bus's own signature. In V86 mode
// the port's bit in the I/O permission bitmap is tested first, as the
// companion tests it. IN AL, DX right behind MOV DX, imm16 (class 3) finds
// its table entry on its first run and rewrites itself to load that entry
// directly. An OUT whose handler asked for an interrupt check after it
// (rec_request_irq_check) leaves the block behind it, on a cold path.
#include "cpu/recompiler/emitters.h"
#include "cpu/recompiler/system_helpers.h"

extern "C" {
void rec_port_read_thunk();
void rec_port_write_thunk();
void rec_in_bind();
}

namespace {

constexpr uint32_t PORT_ENTRY_BYTES = 4;

inline HostAbs port_dx() { return rec_guest_reg(REC_REG_EDX); }

// #GP(0) in V86 mode where the bitmap refuses the port.
void v86_test(RecTranslation& t, bool from_dx, uint32_t port) {
  X86Encoder& out = t.out;
  out.alu_imm(HostAlu::CMP, host_abs(&rec_state.v86), 0, HOST_BYTE);
  uint8_t* not_v86 = out.jcc_forward(HostCondition::E);
  if (from_dx) out.movzx(EAX, port_dx(), HOST_WORD);
  else out.mov_imm(EAX, port);
  out.call(reinterpret_cast<const void*>(&rec_check_port_thunk));
  out.bind(not_v86);
}

// EAX = the handler of the port, EDX = the port.
void load_handler(RecTranslation& t, bool from_dx, uint32_t port, const void* table, bool bind_once) {
  X86Encoder& out = t.out;
  auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table));
  if (bind_once) {
    out.call(reinterpret_cast<const void*>(&rec_in_bind));
    out.movzx(EDX, port_dx(), HOST_WORD);
  } else if (from_dx) {
    out.movzx(EDX, port_dx(), HOST_WORD);
    out.mov_indexed(EAX, EDX, PORT_ENTRY_BYTES, base);
  } else {
    out.mov(EAX, HostAbs{base + port * PORT_ENTRY_BYTES}, HOST_DWORD);
    out.mov_imm(EDX, port);
  }
}

// The block's end behind an OUT that asked for an interrupt check.
void end_if_asked(RecTranslation& t) {
  X86Encoder& out = t.out;
  HostAbs asked = host_abs(&rec_state.end_after_instruction);
  out.alu_imm(HostAlu::CMP, asked, 0, HOST_BYTE);
  uint8_t* leave = out.jcc_forward_far(HostCondition::NE);
  t.finished = nullptr;
  t.leave_checks = true;
  uint32_t cycles = t.block_cycles;
  rec_add_cold_path(t, [=](X86Encoder& cold, bool measuring) {
    if (!measuring) cold.bind_far(leave);
    rec_emit_cold_entry(cold);
    cold.mov_imm(asked, 0, HOST_BYTE);
    rec_emit_exit(cold, RecExit::DYNAMIC, cycles);
  });
}

template <bool Out, bool FromDx>
bool port(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  HostAbs acc = rec_guest_reg(REC_REG_EAX);
  uint32_t port = FromDx ? 0 : code[1];
  v86_test(t, FromDx, port);
  if (Out) {
    load_handler(t, FromDx, port, rec_state.port_write_table, false);
    if (width == HOST_DWORD) out.mov(ECX, acc, HOST_DWORD);
    else out.movzx(ECX, acc, width);
    out.mov_imm(EBX, width);
    out.call(reinterpret_cast<const void*>(&rec_port_write_thunk));
  } else {
    bool bind_once = FromDx && width == HOST_BYTE && t.prev_class == REC_CLASS_DX;
    load_handler(t, FromDx, port, rec_state.port_read_table, bind_once);
    out.mov_imm(ECX, width);
    out.call(reinterpret_cast<const void*>(&rec_port_read_thunk));
    out.mov(acc, EAX, width);
  }
  t.instr_length = FromDx ? 1 : 2;
  rec_emit_finish(t);
  if (Out) end_if_asked(t);
  return false;
}

// IN AL leaves the guest AL in host AL (class 2).
constexpr RecOpcodeRow ROWS[] = {
    {rec_one_byte(0xE4), rec_one_byte(0xE4), port<false, false>, {.flag_class = REC_CLASS_AL}},
    {rec_one_byte(0xE5), rec_one_byte(0xE5), port<false, false>, {}},
    {rec_one_byte(0xE6), rec_one_byte(0xE7), port<true, false>, {}},
    {rec_one_byte(0xEC), rec_one_byte(0xEC), port<false, true>, {.flag_class = REC_CLASS_AL}},
    {rec_one_byte(0xED), rec_one_byte(0xED), port<false, true>, {}},
    {rec_one_byte(0xEE), rec_one_byte(0xEF), port<true, true>, {}},
};

}  // namespace

std::span<const RecOpcodeRow> rec_port_rows() { return ROWS; }
