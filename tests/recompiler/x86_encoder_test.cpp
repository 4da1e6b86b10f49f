// The host code writer: each named instruction against its encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "cpu/recompiler/x86_encoder.h"

namespace x86_encoder_test {

using Bytes = std::vector<uint8_t>;

// A pretend absolute address whose four bytes all differ, so a wrong byte order or a dropped byte
// shows up in the comparison. Nothing is ever read from or written to it: the tests compare the
// code bytes and do not run them.
constexpr HostAbs FIELD{0x12345678};
// The same number as it lies in the code, low byte first. The commas make it fill four elements of
// an expected list. It also stands for a plain immediate (mov edx, imm32) and for the displacement
// of the indexed forms.
#define ADDR 0x78, 0x56, 0x34, 0x12

// One row of the table: write may emit a single instruction or a run of them, and expected must
// hold everything it emits, because the vectors are compared in length as well as in content.
struct Case {
  const char* name;
  std::function<void(X86Encoder&)> write;
  Bytes expected;
};

// Runs one case with a new encoder starting at the given address and copies out what lies between
// that address and position(), the place after the last byte written. The result is a copy, so the
// caller may reuse the memory for the next case. The encoder is told no size, so the caller must
// provide enough room.
Bytes written(const std::function<void(X86Encoder&)>& write, uint8_t* at) {
  X86Encoder out(at);
  write(out);
  return Bytes(at, out.position());
}

// The comparison is exact, so another valid encoding of the same instruction fails too. For an
// absolute operand the ModRM byte is 05h plus eight times the register number or opcode extension:
// ECX is 1 and gives 0Dh, EBP is 5 and gives 2Dh. Between two registers, mov and the arithmetic
// group put the destination in the low three bits: mov ebp, eax is 89 C5, where C5h has EAX as 0
// in the middle and EBP as 5 below.
TEST(X86Encoder, NamedInstructionsEncodeAsTheHostReadsThem) {
  // Several rows pin the choice of a form. EAX and AL have shorter opcodes (A1h, against 8B 0D for
  // ECX), and HOST_WORD adds the prefix 66h. An immediate that survives sign extension from a byte
  // shrinks to one: FFF0h as a word becomes F0h, while 1000h keeps four bytes. lea picks its
  // displacement size by value, but lea_disp32 spends four bytes even on 2. host_mem(ECX) keeps a
  // zero displacement byte, and jcc_short takes the raw displacement, so -2 jumps to itself.
  const Case cases[] = {
      {"mov eax, [field]", [](X86Encoder& o) { o.mov(EAX, FIELD, HOST_DWORD); }, {0xA1, ADDR}},
      {"mov al, [field]", [](X86Encoder& o) { o.mov(AL, FIELD, HOST_BYTE); }, {0xA0, ADDR}},
      {"mov ax, [field]", [](X86Encoder& o) { o.mov(EAX, FIELD, HOST_WORD); }, {0x66, 0xA1, ADDR}},
      {"mov ecx, [field]", [](X86Encoder& o) { o.mov(ECX, FIELD, HOST_DWORD); }, {0x8B, 0x0D, ADDR}},
      {"mov ebp, [field]", [](X86Encoder& o) { o.mov(EBP, FIELD, HOST_DWORD); }, {0x8B, 0x2D, ADDR}},
      {"mov [field], eax", [](X86Encoder& o) { o.mov(FIELD, EAX, HOST_DWORD); }, {0xA3, ADDR}},
      {"mov [field], ebp", [](X86Encoder& o) { o.mov(FIELD, EBP, HOST_DWORD); }, {0x89, 0x2D, ADDR}},
      {"mov [field], edi", [](X86Encoder& o) { o.mov(FIELD, EDI, HOST_DWORD); }, {0x89, 0x3D, ADDR}},
      {"mov [field], ah", [](X86Encoder& o) { o.mov(FIELD, AH, HOST_BYTE); }, {0x88, 0x25, ADDR}},
      {"mov ebp, eax", [](X86Encoder& o) { o.mov(EBP, EAX); }, {0x89, 0xC5}},
      {"mov eax, imm32", [](X86Encoder& o) { o.mov_imm(EAX, 6); }, {0xB8, 6, 0, 0, 0}},
      {"mov edx, imm32", [](X86Encoder& o) { o.mov_imm(EDX, 0x12345678); }, {0xBA, ADDR}},
      {"mov dl, imm8", [](X86Encoder& o) { o.mov_imm8(DL, 3); }, {0xB2, 3}},
      {"mov byte [field], imm8", [](X86Encoder& o) { o.mov_imm(FIELD, 3, HOST_BYTE); }, {0xC6, 0x05, ADDR, 3}},
      {"mov word [field], imm16", [](X86Encoder& o) { o.mov_imm(FIELD, 0xBEEF, HOST_WORD); },
       {0x66, 0xC7, 0x05, ADDR, 0xEF, 0xBE}},
      {"movzx ecx, word [field]", [](X86Encoder& o) { o.movzx(ECX, FIELD, HOST_WORD); }, {0x0F, 0xB7, 0x0D, ADDR}},
      {"movzx ebp, ax", [](X86Encoder& o) { o.movzx(EBP, EAX, HOST_WORD); }, {0x0F, 0xB7, 0xE8}},
      {"movzx edi, ah", [](X86Encoder& o) { o.movzx(EDI, AH, HOST_BYTE); }, {0x0F, 0xB6, 0xFC}},
      {"movsx eax, al", [](X86Encoder& o) { o.movsx(EAX, AL, HOST_BYTE); }, {0x0F, 0xBE, 0xC0}},
      {"movsx eax, word [field]", [](X86Encoder& o) { o.movsx(EAX, FIELD, HOST_WORD); }, {0x0F, 0xBF, 0x05, ADDR}},
      {"lea ebp, [ebp + 2]", [](X86Encoder& o) { o.lea(EBP, EBP, 2); }, {0x8D, 0x6D, 0x02}},
      {"lea ebp, [ebp - 5]", [](X86Encoder& o) { o.lea(EBP, EBP, -5); }, {0x8D, 0x6D, 0xFB}},
      {"lea ebp, [ebp + disp32]", [](X86Encoder& o) { o.lea_disp32(EBP, EBP, 2); }, {0x8D, 0xAD, 2, 0, 0, 0}},
      {"lea eax, [ebp + 3]", [](X86Encoder& o) { o.lea(EAX, EBP, 3); }, {0x8D, 0x45, 0x03}},
      {"lea ecx, [ecx + 0x1000]", [](X86Encoder& o) { o.lea(ECX, ECX, 0x1000); }, {0x8D, 0x89, 0, 0x10, 0, 0}},
      {"lea ecx, [ecx + eax*4 + 8]", [](X86Encoder& o) { o.lea(ECX, ECX, EAX, 4, 8); }, {0x8D, 0x4C, 0x81, 0x08}},
      {"lea ecx, [eax*2 + disp32]", [](X86Encoder& o) { o.lea(ECX, HOST_NO_INDEX, EAX, 2, 0x100); },
       {0x8D, 0x0C, 0x45, 0, 1, 0, 0}},
      {"add [field], eax", [](X86Encoder& o) { o.alu(HostAlu::ADD, FIELD, EAX, HOST_DWORD); }, {0x01, 0x05, ADDR}},
      {"sub [field], ax", [](X86Encoder& o) { o.alu(HostAlu::SUB, FIELD, EAX, HOST_WORD); },
       {0x66, 0x29, 0x05, ADDR}},
      {"cmp al, [field]", [](X86Encoder& o) { o.alu(HostAlu::CMP, AL, FIELD, HOST_BYTE); }, {0x3A, 0x05, ADDR}},
      {"add cx, [field]", [](X86Encoder& o) { o.alu(HostAlu::ADD, ECX, FIELD, HOST_WORD); },
       {0x66, 0x03, 0x0D, ADDR}},
      {"xor ecx, edx", [](X86Encoder& o) { o.alu(HostAlu::XOR, ECX, EDX, HOST_DWORD); }, {0x31, 0xD1}},
      {"and byte [field], 0xFE", [](X86Encoder& o) { o.alu_imm(HostAlu::AND, FIELD, 0xFE, HOST_BYTE); },
       {0x80, 0x25, ADDR, 0xFE}},
      {"add dword [field], -1 (short form)", [](X86Encoder& o) { o.alu_imm(HostAlu::ADD, FIELD, 0xFFFFFFFF, HOST_DWORD); },
       {0x83, 0x05, ADDR, 0xFF}},
      {"add word [field], 0xFFF0 (short form)", [](X86Encoder& o) { o.alu_imm(HostAlu::ADD, FIELD, 0xFFF0, HOST_WORD); },
       {0x66, 0x83, 0x05, ADDR, 0xF0}},
      {"or dword [field], 0x1000", [](X86Encoder& o) { o.alu_imm(HostAlu::OR, FIELD, 0x1000, HOST_DWORD); },
       {0x81, 0x0D, ADDR, 0, 0x10, 0, 0}},
      {"cmp al, imm8", [](X86Encoder& o) { o.alu_imm(HostAlu::CMP, AL, 0x41, HOST_BYTE); }, {0x3C, 0x41}},
      {"sbb eax, imm32", [](X86Encoder& o) { o.alu_imm(HostAlu::SBB, EAX, 0x1000, HOST_DWORD); },
       {0x1D, 0, 0x10, 0, 0}},
      {"add cx, imm16", [](X86Encoder& o) { o.alu_imm(HostAlu::ADD, ECX, 0x1234, HOST_WORD); },
       {0x66, 0x81, 0xC1, 0x34, 0x12}},
      {"test [field], eax", [](X86Encoder& o) { o.test(FIELD, EAX, HOST_DWORD); }, {0x85, 0x05, ADDR}},
      {"test al, imm8", [](X86Encoder& o) { o.test_imm(AL, 0x80, HOST_BYTE); }, {0xA8, 0x80}},
      {"test byte [field], 1", [](X86Encoder& o) { o.test_imm(FIELD, 1, HOST_BYTE); }, {0xF6, 0x05, ADDR, 1}},
      {"inc dword [field]", [](X86Encoder& o) { o.inc(FIELD, HOST_DWORD); }, {0xFF, 0x05, ADDR}},
      {"dec word [field]", [](X86Encoder& o) { o.dec(FIELD, HOST_WORD); }, {0x66, 0xFF, 0x0D, ADDR}},
      {"inc ebp", [](X86Encoder& o) { o.inc(EBP, HOST_DWORD); }, {0x45}},
      {"dec al", [](X86Encoder& o) { o.dec(AL, HOST_BYTE); }, {0xFE, 0xC8}},
      {"inc ax", [](X86Encoder& o) { o.inc(EAX, HOST_WORD); }, {0x66, 0x40}},
      {"bt edi, 6", [](X86Encoder& o) { o.bt_imm(EDI, 6); }, {0x0F, 0xBA, 0xE7, 0x06}},
      {"call [field]", [](X86Encoder& o) { o.call(FIELD); }, {0xFF, 0x15, ADDR}},
      {"jz short", [](X86Encoder& o) { o.jcc_short(HostCondition::E, -2); }, {0x74, 0xFE}},
      {"push edi; popfd; pushfd; pop edi; lahf; ret",
       [](X86Encoder& o) {
         // The calls append to one encoder, so the expected bytes also check that each instruction
         // begins where the one before ended. EDI is register 7, which gives 57h for the push (50h
         // + 7) and 5Fh for the pop (58h + 7).
         o.push(EDI);
         o.popfd();
         o.pushfd();
         o.pop(EDI);
         o.lahf();
         o.ret();
       },
       {0x57, 0x9D, 0x9C, 0x5F, 0x9F, 0xC3}},
      {"shl eax, cl", [](X86Encoder& o) { o.shift_cl(HostShift::SHL, EAX, HOST_DWORD); }, {0xD3, 0xE0}},
      {"rcr ax, cl", [](X86Encoder& o) { o.shift_cl(HostShift::RCR, EAX, HOST_WORD); }, {0x66, 0xD3, 0xD8}},
      {"rol al, cl", [](X86Encoder& o) { o.shift_cl(HostShift::ROL, AL, HOST_BYTE); }, {0xD2, 0xC0}},
      {"shr edx, 12", [](X86Encoder& o) { o.shift_imm(HostShift::SHR, EDX, 12, HOST_DWORD); }, {0xC1, 0xEA, 0x0C}},
      {"shld eax, edx, cl", [](X86Encoder& o) { o.double_shift(true, EAX, EDX, HOST_DWORD); }, {0x0F, 0xA5, 0xD0}},
      {"shrd ax, dx, cl", [](X86Encoder& o) { o.double_shift(false, EAX, EDX, HOST_WORD); },
       {0x66, 0x0F, 0xAD, 0xD0}},
      {"not eax", [](X86Encoder& o) { o.unary(HostUnary::NOT, EAX, HOST_DWORD); }, {0xF7, 0xD0}},
      {"neg al", [](X86Encoder& o) { o.unary(HostUnary::NEG, AL, HOST_BYTE); }, {0xF6, 0xD8}},
      {"mul cl", [](X86Encoder& o) { o.unary(HostUnary::MUL, CL, HOST_BYTE); }, {0xF6, 0xE1}},
      {"idiv cx", [](X86Encoder& o) { o.unary(HostUnary::IDIV, ECX, HOST_WORD); }, {0x66, 0xF7, 0xF9}},
      {"div ecx", [](X86Encoder& o) { o.unary(HostUnary::DIV, ECX, HOST_DWORD); }, {0xF7, 0xF1}},
      {"imul eax, ecx", [](X86Encoder& o) { o.imul(EAX, ECX, HOST_DWORD); }, {0x0F, 0xAF, 0xC1}},
      {"imul ebx, ebx, 0x801", [](X86Encoder& o) { o.imul_imm(EBX, EBX, 0x801, HOST_DWORD); },
       {0x69, 0xDB, 0x01, 0x08, 0x00, 0x00}},
      {"imul ax, ax, imm16", [](X86Encoder& o) { o.imul_imm(EAX, EAX, 0xFFFE, HOST_WORD); },
       {0x66, 0x69, 0xC0, 0xFE, 0xFF}},
      {"bts eax, edx", [](X86Encoder& o) { o.bit(HostBitOp::BTS, EAX, EDX, HOST_DWORD); }, {0x0F, 0xAB, 0xD0}},
      {"btc ax, dx", [](X86Encoder& o) { o.bit(HostBitOp::BTC, EAX, EDX, HOST_WORD); }, {0x66, 0x0F, 0xBB, 0xD0}},
      {"btr eax, 5", [](X86Encoder& o) { o.bit_imm(HostBitOp::BTR, EAX, 5, HOST_DWORD); }, {0x0F, 0xBA, 0xF0, 0x05}},
      {"bt dword [field], 3", [](X86Encoder& o) { o.bit_imm(HostBitOp::BT, FIELD, 3, HOST_DWORD); },
       {0x0F, 0xBA, 0x25, ADDR, 0x03}},
      {"bsr eax, eax", [](X86Encoder& o) { o.bit_scan(true, EAX, EAX, HOST_DWORD); }, {0x0F, 0xBD, 0xC0}},
      {"bsf ax, ax", [](X86Encoder& o) { o.bit_scan(false, EAX, EAX, HOST_WORD); }, {0x66, 0x0F, 0xBC, 0xC0}},
      {"seto bl", [](X86Encoder& o) { o.setcc(HostCondition::O, BL); }, {0x0F, 0x90, 0xC3}},
      {"xadd eax, edx", [](X86Encoder& o) { o.xadd(EAX, EDX, HOST_DWORD); }, {0x0F, 0xC1, 0xD0}},
      {"cmpxchg cl, dl", [](X86Encoder& o) { o.cmpxchg(CL, DL, HOST_BYTE); }, {0x0F, 0xB0, 0xD1}},
      {"bswap eax", [](X86Encoder& o) { o.bswap(EAX); }, {0x0F, 0xC8}},
      {"daa; das; aaa; aas; aam 10; aad 16",
       [](X86Encoder& o) {
         // Six calls make eight bytes: only aam and aad carry an operand, the number base, which
         // follows the opcode as one byte. Base 10 gives D4 0A and base 16 gives D5 10.
         o.daa();
         o.das();
         o.aaa();
         o.aas();
         o.aam(10);
         o.aad(16);
       },
       {0x27, 0x2F, 0x37, 0x3F, 0xD4, 0x0A, 0xD5, 0x10}},
      {"cbw; cwde; cwd; cdq",
       [](X86Encoder& o) {
         // The size names the result, and each pair shares an opcode. cbw(HOST_WORD) widens AL
         // into AX and needs the prefix 66h; cbw(HOST_DWORD) widens AX into EAX and is 98h alone.
         // cwd does the same for DX:AX and EDX:EAX with 99h.
         o.cbw(HOST_WORD);
         o.cbw(HOST_DWORD);
         o.cwd(HOST_WORD);
         o.cwd(HOST_DWORD);
       },
       {0x66, 0x98, 0x98, 0x66, 0x99, 0x99}},
      {"mov eax, [edx*4 + field]", [](X86Encoder& o) { o.mov_indexed(EAX, EDX, 4, 0x12345678); },
       {0x8B, 0x04, 0x95, ADDR}},
      {"mov edx, [field + edx*4]", [](X86Encoder& o) { o.mov(EDX, host_table(reinterpret_cast<void*>(0x12345678), EDX, 4), HOST_DWORD); },
       {0x8B, 0x14, 0x95, ADDR}},
      {"mov eax, [edx + ebx]", [](X86Encoder& o) { o.mov(EAX, host_mem(EDX, EBX), HOST_DWORD); }, {0x8B, 0x04, 0x1A}},
      {"mov [ebp + ebx + 8], ax", [](X86Encoder& o) { o.mov(host_mem(EBP, EBX, 8), EAX, HOST_WORD); },
       {0x66, 0x89, 0x44, 0x1D, 0x08}},
      {"movzx eax, byte [edx + ebx]", [](X86Encoder& o) { o.movzx(EAX, host_mem(EDX, EBX), HOST_BYTE); },
       {0x0F, 0xB6, 0x04, 0x1A}},
      {"mov [ecx], eax", [](X86Encoder& o) { o.mov(host_mem(ECX), EAX, HOST_DWORD); }, {0x89, 0x41, 0x00}},
      {"or byte [field + ecx*2], 0x80",
       [](X86Encoder& o) { o.alu_imm(HostAlu::OR, host_table(reinterpret_cast<void*>(0x12345678), ECX, 2), 0x80, HOST_BYTE); },
       {0x80, 0x0C, 0x4D, ADDR, 0x80}},
      {"nop", [](X86Encoder& o) { o.nop(); }, {0x90}},
  };
  // Every case writes from the start of this one buffer. The longest, or dword [field], 0x1000,
  // takes 10 bytes. Bytes left by an earlier, longer case do no harm, since written() stops at the
  // encoder's position.
  uint8_t buffer[32] = {};
  // EXPECT rather than ASSERT, so one wrong encoding does not hide the rows after it; the name
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(written(c.write, buffer), c.expected) << c.name;
}

// Relative operands count from the end of their instruction, wherever the
// code lies.
TEST(X86Encoder, RelativeTransfersReachTheirTargets) {
  // The three transfers take 5 + 5 + 6 = 16 bytes, so a target at offset 40 lies beyond them and
  // in the same buffer, and all the displacements are positive.
  uint8_t buffer[64] = {};
  uint8_t* target = buffer + 40;
  X86Encoder out(buffer);
  // The same target needs a different displacement each time, since each counts from its own end:
  // 40 - 5 = 35 for the call, 40 - 10 = 30 for the jump and 40 - 16 = 24 for the conditional jump.
  out.call(target);
  out.jmp(target);
  out.jcc(HostCondition::NE, target);
  // Works out where the processor would go: end is the offset just past an instruction, whose last
  // four bytes are the signed displacement. The result is compared with the target as an address.
  auto rel_at = [&](size_t end) {
    int32_t rel;
    // Copied rather than read through a cast pointer, because the displacement need not be
    // aligned: the call's begins at offset 1.
    std::memcpy(&rel, buffer + end - 4, 4);
    return buffer + end + rel;
  };
  EXPECT_EQ(buffer[0], 0xE8);
  EXPECT_EQ(rel_at(5), target);
  EXPECT_EQ(buffer[5], 0xE9);
  EXPECT_EQ(rel_at(10), target);
  // The near conditional jump has a two-byte opcode, 0Fh and then 80h plus the condition (NE is
  // 5), which is why it ends at 16 and not at 15.
  EXPECT_EQ((Bytes{buffer[10], buffer[11]}), (Bytes{0x0F, 0x85}));
  EXPECT_EQ(rel_at(16), target);
}

// A forward jump is written before its target is known. The pointer it returns must be kept and
// handed to bind(), which fills in the distance to the encoder's current position. Two jumps may
// share one target.
TEST(X86Encoder, ForwardShortJumpsLandWhereTheyAreBound) {
  uint8_t buffer[16] = {};
  X86Encoder out(buffer);
  uint8_t* skip = out.jcc_forward(HostCondition::AE);
  out.ret();
  out.ret();
  uint8_t* over = out.jmp_forward();
  // Both are bound at offset 6. The first jump ends at 2, so its byte becomes 4; the second ends
  // at 6 and gets 0. Binding emits nothing, as the output is still six bytes long. The
  // displacement is one signed byte, so a short jump reaches at most 127 bytes ahead.
  out.bind(skip);
  out.bind(over);
  EXPECT_EQ((Bytes(buffer, out.position())), (Bytes{0x73, 0x04, 0xC3, 0xC3, 0xEB, 0x00}));
}

// The far form reserves four displacement bytes, for targets that a short jump cannot reach.
TEST(X86Encoder, FarForwardJumpsLandWhereTheyAreBound) {
  uint8_t buffer[16] = {};
  X86Encoder out(buffer);
  uint8_t* skip = out.jcc_forward_far(HostCondition::NE);
  out.ret();
  // A far jump is bound with bind_far(), which fills the wider field. The jump takes 6 bytes and
  // the ret one more, so the target is offset 7 and the displacement is 7 - 6 = 1.
  out.bind_far(skip);
  EXPECT_EQ((Bytes(buffer, out.position())), (Bytes{0x0F, 0x85, 0x01, 0x00, 0x00, 0x00, 0xC3}));
}

}  // namespace x86_encoder_test
