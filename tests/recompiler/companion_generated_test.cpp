// Generated user-level programs (straight-line arithmetic, loops, calls,
// strings, memory operands that straddle 1 KB and 4 KB ends, under paging
// with a frame elsewhere) end in the same state on the interpreter and on
// the companion interpreter, in one slice and in slices of a few cycles.
//
// The generator keeps every flag defined where a later instruction reads
// it: an instruction that leaves flags undefined (shifts, multiplies,
// decimal adjustments, bit scans) is followed by an ADD.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/recompiler/support/differential.h"

namespace companion_generated_test {

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x8000;
constexpr uint32_t DATA_BYTES = 0x1100;
// With paging, the data page at 0x9000 lies in this frame.
constexpr uint32_t DATA_FRAME = 0xC000;
// Memory operands at [BX + one of these]: some straddle the 1 KB end at
// 0x8400 and the 4 KB end at 0x9000.
constexpr uint32_t DISPLACEMENTS[] = {0x10, 0x200, 0x3FC, 0x3FD, 0x3FE, 0x3FF, 0x7FE, 0xFFC, 0xFFD, 0xFFE, 0xFFF};
// The registers the generator changes freely: AL DL AH DH, and AX DX BP SI
// DI. BX holds DATA, SP the stack, CX the counts.
constexpr uint8_t BYTE_REGS[] = {0, 2, 4, 6};
constexpr uint8_t WIDE_REGS[] = {0, 2, 5, 6, 7};
constexpr uint8_t BX = 3;
constexpr uint8_t CX = 1;

class Generator {
 public:
  Generator(bool code32, uint32_t seed) : code32_(code32), random_(seed) {}

  std::vector<uint8_t> program(int items) {
    for (int i = 0; i < items; ++i) item(true);
    out_.push_back(0xF4);
    // The subroutines follow the HLT; their calls are patched.
    for (size_t at : calls_) {
      uint32_t target = static_cast<uint32_t>(out_.size());
      int32_t rel = static_cast<int32_t>(target) - static_cast<int32_t>(at + (code32_ ? 4 : 2));
      for (int b = 0; b < (code32_ ? 4 : 2); ++b) out_[at + b] = static_cast<uint8_t>(rel >> (8 * b));
      int body = 1 + pick(3);
      for (int i = 0; i < body; ++i) item(false);
      out_.push_back(0xC3);
    }
    return out_;
  }

 private:
  uint32_t pick(uint32_t n) { return random_() % n; }
  uint32_t value() { return random_(); }
  unsigned bits() { return 8u << pick(3); }
  uint8_t reg(unsigned b) { return b == 8 ? BYTE_REGS[pick(4)] : WIDE_REGS[pick(5)]; }
  uint32_t displacement() { return DISPLACEMENTS[pick(sizeof DISPLACEMENTS / sizeof DISPLACEMENTS[0])]; }

  void byte(uint32_t b) { out_.push_back(static_cast<uint8_t>(b)); }
  void imm(uint32_t v, unsigned b) {
    for (unsigned i = 0; i < b / 8; ++i) byte(v >> (8 * i));
  }
  // 66 where the width is not the code's own.
  void size(unsigned b) {
    if ((b == 16 && code32_) || (b == 32 && !code32_)) byte(0x66);
  }
  unsigned wide() { return code32_ ? 32 : 16; }
  void modrm_reg(uint32_t r, uint32_t rm) { byte(0xC0 | r << 3 | rm); }
  // [BX + disp16] or [EBX + disp32].
  void modrm_mem(uint32_t r, uint32_t disp) {
    if (code32_) {
      byte(0x80 | r << 3 | 3);
      imm(disp, 32);
    } else {
      byte(0x80 | r << 3 | 7);
      imm(disp, 16);
    }
  }
  void mov_imm(uint8_t r, uint32_t v, unsigned b) {
    size(b);
    if (b == 8) byte(0xB0 + r);
    else byte(0xB8 + r);
    imm(v, b);
  }
  // ADD r, 0 of the code's width: every flag defined again.
  void settle() {
    byte(0x83);
    modrm_reg(0, WIDE_REGS[pick(5)]);
    byte(0);
  }

  void alu(unsigned b) {
    uint32_t op = pick(8);
    uint8_t r = reg(b);
    uint32_t w = b == 8 ? 0 : 1;
    switch (pick(4)) {
      case 0:
        size(b);
        byte(op * 8 + w);
        modrm_reg(reg(b), r);
        break;
      case 1:
        size(b);
        if (b == 8) {
          byte(0x80);
          modrm_reg(op, r);
          imm(value(), 8);
        } else if (pick(2)) {
          byte(0x83);
          modrm_reg(op, r);
          imm(value(), 8);
        } else {
          byte(0x81);
          modrm_reg(op, r);
          imm(value(), b);
        }
        break;
      case 2:
        size(b);
        byte(op * 8 + 2 + w);
        modrm_mem(r, displacement());
        break;
      default:
        size(b);
        byte(op * 8 + w);
        modrm_mem(r, displacement());
        break;
    }
  }

  void straight() {
    unsigned b = bits();
    uint8_t r = reg(b);
    switch (pick(20)) {
      case 0: case 1: case 2: case 3: case 4: alu(b); break;
      case 5:  // INC, DEC of a register or of memory
        size(b);
        if (pick(2)) {
          byte(b == 8 ? 0xFE : 0xFF);
          modrm_reg(pick(2), r);
        } else {
          byte(b == 8 ? 0xFE : 0xFF);
          modrm_mem(pick(2), displacement());
        }
        break;
      case 6:  // NOT, NEG
        size(b);
        byte(b == 8 ? 0xF6 : 0xF7);
        modrm_reg(2 + pick(2), r);
        break;
      case 7:  // a shift or rotate by an immediate, or by CL
        size(b);
        if (pick(2)) {
          byte(b == 8 ? 0xC0 : 0xC1);
          modrm_reg(pick(8), r);
          byte(pick(32));
        } else {
          mov_imm(CX, pick(40), 8);
          size(b);
          byte(b == 8 ? 0xD2 : 0xD3);
          modrm_reg(pick(8), r);
        }
        settle();
        break;
      case 8:  // MUL, IMUL
        size(b);
        byte(b == 8 ? 0xF6 : 0xF7);
        modrm_reg(4 + pick(2), r);
        settle();
        break;
      case 9: {  // DIV by a divisor that fits: the high half cleared first
        if (b == 8) {
          mov_imm(4, 0, 8);                 // mov ah,0
          mov_imm(2, 1 + pick(255), 8);     // mov dl,d
          byte(0xF6);
          modrm_reg(6, 2);                  // div dl
        } else {
          size(b);
          byte(0x31);
          modrm_reg(2, 2);                  // xor dx,dx
          mov_imm(7, 1 + pick(0xFFFF), b);  // mov di,d
          size(b);
          byte(0xF7);
          modrm_reg(6, 7);                  // div di
        }
        break;
      }
      case 10:  // MOV register, memory, immediate
        size(b);
        if (pick(2)) {
          byte(b == 8 ? 0x8A : 0x8B);
          modrm_mem(r, displacement());
        } else if (pick(2)) {
          byte(b == 8 ? 0x88 : 0x89);
          modrm_mem(r, displacement());
        } else {
          mov_imm(r, value(), b);
        }
        break;
      case 11: {  // MOVZX, MOVSX, LEA
        unsigned w = wide();
        uint8_t d = WIDE_REGS[pick(5)];
        if (pick(3)) {
          size(w);
          byte(0x0F);
          byte(0xB6 + pick(2) + 8 * pick(2));
          modrm_mem(d, displacement());
        } else {
          size(w);
          byte(0x8D);
          modrm_mem(d, value() & 0xFFF);
        }
        break;
      }
      case 12:  // XCHG
        size(b);
        byte(b == 8 ? 0x86 : 0x87);
        if (pick(2)) modrm_reg(reg(b), r);
        else modrm_mem(r, displacement());
        break;
      case 13: {  // PUSH and POP
        uint8_t a = WIDE_REGS[pick(5)];
        byte(0x50 + a);
        byte(0x58 + WIDE_REGS[pick(5)]);
        break;
      }
      case 14:  // SETcc
        byte(0x0F);
        byte(0x90 + pick(16));
        modrm_reg(0, BYTE_REGS[pick(4)]);
        break;
      case 15: {  // BT, BTS, BTR, BTC by an immediate; BSF, BSR
        unsigned w = b == 8 ? wide() : b;
        size(w);
        byte(0x0F);
        if (pick(2)) {
          byte(0xBA);
          modrm_reg(4 + pick(4), WIDE_REGS[pick(5)]);
          byte(pick(32));
        } else {
          byte(0xBC + pick(2));
          modrm_reg(WIDE_REGS[pick(5)], WIDE_REGS[pick(5)]);
          settle();
        }
        break;
      }
      case 16: {  // SHLD, SHRD by an immediate within the width
        unsigned w = b == 8 ? wide() : b;
        size(w);
        byte(0x0F);
        byte(pick(2) ? 0xA4 : 0xAC);
        modrm_reg(WIDE_REGS[pick(5)], WIDE_REGS[pick(5)]);
        byte(1 + pick(w == 16 ? 15 : 31));
        settle();
        break;
      }
      case 17: {  // XADD, CMPXCHG
        size(b);
        byte(0x0F);
        byte((pick(2) ? 0xC0 : 0xB0) + (b == 8 ? 0 : 1));
        modrm_reg(reg(b), r);
        break;
      }
      case 18: {  // CBW, CWD, LAHF, SAHF, CMC, CLC, STC, DAA, DAS
        const uint8_t ops[] = {0x98, 0x99, 0x9F, 0x9E, 0xF5, 0xF8, 0xF9, 0x27, 0x2F};
        uint8_t op = ops[pick(9)];
        byte(op);
        if (op == 0x27 || op == 0x2F) settle();
        break;
      }
      default: {  // a string instruction over a few elements
        unsigned w = wide();
        bool down = pick(2);
        if (down) byte(0xFD);
        mov_imm(6, DATA + 0x100 + pick(0x80), w);  // si
        mov_imm(7, DATA + 0x300 + pick(0x80), w);  // di
        mov_imm(CX, pick(9), w);
        const uint8_t strings[] = {0xA4, 0xA5, 0xAA, 0xAB, 0xAC, 0xA6, 0xAE};
        uint8_t op = strings[pick(7)];
        if (op == 0xA6 || op == 0xAE) byte(pick(2) ? 0xF3 : 0xF2);
        else if (pick(4)) byte(0xF3);
        byte(op);
        if (down) byte(0xFC);
        break;
      }
    }
  }

  // One item of the main program or of a subroutine: mostly straight-line
  // code; in the main program also a loop, a call, or a conditional jump
  // over an instruction.
  void item(bool main) {
    uint32_t kind = main ? pick(10) : 9;
    if (kind == 0) {  // a counted loop
      unsigned w = wide();
      mov_imm(CX, 1 + pick(5), w);
      size_t top = out_.size();
      int body = 1 + pick(3);
      for (int i = 0; i < body; ++i) straight_without_cx();
      byte(0xE2);
      byte(static_cast<uint32_t>(static_cast<int32_t>(top) - static_cast<int32_t>(out_.size() + 1)));
    } else if (kind == 1) {  // a call
      byte(0xE8);
      calls_.push_back(out_.size());
      imm(0, code32_ ? 32 : 16);
    } else if (kind == 2) {  // a conditional jump over an instruction
      byte(0x70 + pick(16));
      size_t at = out_.size();
      byte(0);
      straight_without_cx();
      out_[at] = static_cast<uint8_t>(out_.size() - at - 1);
    } else {
      straight();
    }
  }

  // Straight-line code that leaves CX alone (inside a loop).
  void straight_without_cx() {
    for (;;) {
      size_t mark = out_.size();
      std::mt19937 saved = random_;
      straight();
      bool touches_cx = false;
      // The kinds that load CX: a shift by CL, a string instruction.
      for (size_t i = mark; i < out_.size(); ++i) {
        if (out_[i] == 0xB1 || out_[i] == 0xB9) touches_cx = true;
      }
      if (!touches_cx) return;
      out_.resize(mark);
      random_ = saved;
      random_.discard(1);
    }
  }

  bool code32_;
  std::mt19937 random_;
  std::vector<uint8_t> out_;
  std::vector<size_t> calls_;  // where each call's displacement lies
};

enum class Variant { REAL16, FLAT32, PAGED32 };

class CompanionGenerated : public Differential, public testing::WithParamInterface<Variant> {};

TEST_P(CompanionGenerated, ProgramsEndAsOnTheInterpreter) {
  Variant variant = GetParam();
  bool code32 = variant != Variant::REAL16;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::memset(ram(0), 0, 0x20000);
    std::mt19937 data(seed * 7919);
    for (uint32_t i = 0; i < DATA_BYTES; ++i) *ram(DATA + i) = static_cast<uint8_t>(data());
    for (uint32_t i = 0; i < 0x100; ++i) *ram(DATA_FRAME + i) = static_cast<uint8_t>(data());
    Generator generator(code32, seed);
    poke(CODE, generator.program(60));
    if (code32) start_flat32(CODE);
    else start_real(0, CODE);
    if (variant == Variant::PAGED32) {
      paging_on();
      map_page(0x9000, DATA_FRAME);
    }
    rec_state.regs[REC_REG_EBX] = DATA;
    for (uint32_t r : WIDE_REGS) rec_state.regs[r] = data();
    rec_state.flag_image = (data() & 0x8D5) | REC_HOST_FLAG_BITS;
    // Every other program runs in slices of a few cycles.
    slice_budget = seed % 2 ? 100000 : 1 + seed % 50;
    slices = 100000;
    EXPECT_TRUE(run_both("seed " + std::to_string(seed)));
  }
}

std::string variant_name(const testing::TestParamInfo<Variant>& info) {
  switch (info.param) {
    case Variant::REAL16: return "Real16";
    case Variant::FLAT32: return "Flat32";
    default: return "Paged32";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CompanionGenerated,
                         testing::Values(Variant::REAL16, Variant::FLAT32, Variant::PAGED32), variant_name);

}  // namespace companion_generated_test
