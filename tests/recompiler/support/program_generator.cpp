#include "tests/recompiler/support/program_generator.h"

#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>

namespace generated {

namespace {

// Memory operands at [BX + one of these]: some straddle the 1 KB end at
// 0x8400 and the 4 KB end at 0x9000.
constexpr uint32_t DISPLACEMENTS[] = {0x10, 0x200, 0x3FC, 0x3FD, 0x3FE, 0x3FF, 0x7FE, 0xFFC, 0xFFD, 0xFFE, 0xFFF};
// The registers the generator changes freely: AL DL AH DH, and AX DX BP SI
// DI. BX holds DATA, SP the stack, CX the counts.
constexpr uint8_t BYTE_REGS[] = {0, 2, 4, 6};
constexpr uint8_t WIDE_REGS[] = {0, 2, 5, 6, 7};
constexpr uint8_t CX = 1;
constexpr uint32_t ARITHMETIC_FLAGS = 0x8D5;
constexpr uint32_t CLEARED = 0x20000;
constexpr uint32_t SECOND_CODE_PAGE = 0x2000;

class Generator {
 public:
  Generator(const Options& options, uint32_t seed) : options_(options), code32_(options.code32), random_(seed) {}

  std::vector<uint8_t> program(int items) {
    for (int i = 0; i < items; ++i) item(true);
    out_.push_back(0xF4);
    // The subroutines follow the HLT; their calls are patched. A call that
    // pushed an argument returns with RET imm16, which releases it.
    for (auto [at, argument] : calls_) {
      uint32_t target = static_cast<uint32_t>(out_.size());
      int32_t rel = static_cast<int32_t>(target) - static_cast<int32_t>(at + (code32_ ? 4 : 2));
      for (int b = 0; b < (code32_ ? 4 : 2); ++b) out_[at + b] = static_cast<uint8_t>(rel >> (8 * b));
      int body = 1 + pick(3);
      for (int i = 0; i < body; ++i) item(false);
      if (argument) {
        byte(0xC2);
        imm(wide() / 8, 16);
      } else {
        out_.push_back(0xC3);
      }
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
    if (options_.translator_forms && short_body_ == 0 && pick(4) == 0) {
      translator_form();
      return;
    }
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
    if (options_.ports && pick(6) == 0) {
      port();
      return;
    }
    uint32_t kind = main ? pick(10) : 9;
    if (kind == 0) {  // a counted loop
      unsigned w = wide();
      mov_imm(CX, 1 + pick(5), w);
      size_t top = out_.size();
      int body = 1 + pick(3);
      for (int i = 0; i < body; ++i) straight_without_cx();
      byte(0xE2);
      byte(static_cast<uint32_t>(static_cast<int32_t>(top) - static_cast<int32_t>(out_.size() + 1)));
    } else if (kind == 1) {  // a call, with an argument pushed before it
      bool argument = options_.translator_forms && pick(2);
      if (argument) {
        byte(0x6A);
        byte(value());
      }
      byte(0xE8);
      calls_.push_back({out_.size(), argument});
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

  // Straight-line code that leaves CX alone (inside a loop), short enough
  // for an 8-bit displacement over or around it (none of the translator's
  // larger forms).
  void straight_without_cx() {
    ++short_body_;
    straight_without_cx_of_any_size();
    --short_body_;
  }
  void straight_without_cx_of_any_size() {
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

  // An IN or OUT of AL, AX or EAX by an immediate port or by DX.
  void port() {
    uint32_t number = PORTS[pick(sizeof PORTS / sizeof PORTS[0])];
    unsigned b = bits();
    bool by_dx = pick(2);
    bool in = pick(2);
    if (by_dx) mov_imm(2, number, 16);  // mov dx, port
    size(b);
    if (by_dx) {
      byte((in ? 0xEC : 0xEE) + (b == 8 ? 0 : 1));
    } else {
      byte((in ? 0xE4 : 0xE6) + (b == 8 ? 0 : 1));
      byte(number);
    }
  }

  // A conditional jump over one instruction.
  void jump_over() {
    byte(0x70 + pick(16));
    size_t at = out_.size();
    byte(0);
    straight_without_cx();
    out_[at] = static_cast<uint8_t>(out_.size() - at - 1);
  }

  // A backward jump to top: 0xE0-0xE3 or a Jcc.
  void back_to(uint8_t opcode, size_t top) {
    byte(opcode);
    byte(static_cast<uint32_t>(static_cast<int32_t>(top) - static_cast<int32_t>(out_.size() + 1)));
  }

  // Jumps over one instruction: the displacement is patched behind it.
  void jump_over_with(std::initializer_list<uint8_t> opcode, unsigned displacement_bits) {
    for (uint8_t b : opcode) byte(b);
    size_t at = out_.size();
    imm(0, displacement_bits);
    straight_without_cx_of_any_size();
    uint32_t distance = static_cast<uint32_t>(out_.size() - at - displacement_bits / 8);
    for (unsigned i = 0; i < displacement_bits / 8; ++i) out_[at + i] = static_cast<uint8_t>(distance >> (8 * i));
  }

  // A memory operand [EBX + disp] in the other address size's form (67
  // before the instruction), or through a SIB byte (67 before it in 16-bit
  // code): [EBX + disp32] with no index, [EBX x 1 + disp32] with no base.
  void other_address_size(uint32_t r) {
    if (code32_) {
      byte(0x80 | r << 3 | 7);
      imm(displacement(), 16);
    } else {
      byte(0x80 | r << 3 | 3);
      imm(displacement(), 32);
    }
  }
  void sib_prefix() {
    if (!code32_) byte(0x67);
  }
  void sib_operand(uint32_t r) {
    if (pick(2)) {
      byte(0x84 | r << 3);
      byte(0x20 | 3);  // no index, base EBX
    } else {
      byte(0x04 | r << 3);
      byte(0x18 | 5);  // index EBX x 1, no base
    }
    imm(displacement(), 32);
  }

  void translator_form() {
    unsigned b = bits();
    unsigned w = wide();
    uint8_t r = reg(b);
    uint32_t op = pick(8);
    switch (pick(21)) {
      case 0: {  // an ALU operation or a move behind a segment prefix
        const uint8_t segments[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
        byte(segments[pick(6)]);
        if (pick(2)) {
          alu(b);
        } else {
          size(b);
          byte((b == 8 ? 0x88 : 0x89) + 2 * pick(2));
          modrm_mem(r, displacement());
        }
        break;
      }
      case 1: {  // MOV with a direct offset; AL compared or tested after it
        bool load = pick(2);
        size(b);
        byte((load ? 0xA0 : 0xA2) + (b == 8 ? 0 : 1));
        imm(DATA + displacement(), code32_ ? 32 : 16);
        if (load && b == 8) {
          byte(pick(2) ? 0x3C : 0xA8);
          byte(value());
          jump_over();
        }
        break;
      }
      case 2:  // MOV r/m, imm into memory or a register
        size(b);
        byte(b == 8 ? 0xC6 : 0xC7);
        if (pick(2)) modrm_mem(0, displacement());
        else modrm_reg(0, r);
        imm(value(), b);
        break;
      case 3:  // PUSH imm, POP
        if (pick(2)) {
          byte(0x68);
          imm(value(), w);
        } else {
          byte(0x6A);
          byte(value());
        }
        byte(0x58 + WIDE_REGS[pick(5)]);
        break;
      case 4:  // PUSH r/m, POP
        byte(0xFF);
        if (pick(2)) modrm_mem(6, displacement());
        else modrm_reg(6, WIDE_REGS[pick(5)]);
        byte(0x58 + WIDE_REGS[pick(5)]);
        break;
      case 5: {  // JMP short over an instruction, or to the next byte
        if (pick(3) == 0) {
          byte(0xEB);
          byte(0);
          break;
        }
        byte(0xEB);
        size_t at = out_.size();
        byte(0);
        straight_without_cx();
        out_[at] = static_cast<uint8_t>(out_.size() - at - 1);
        break;
      }
      case 6: {  // a loop counted down by DEC CX and JNZ
        mov_imm(CX, 1 + pick(5), w);
        size_t top = out_.size();
        int body = 1 + pick(3);
        for (int i = 0; i < body; ++i) straight_without_cx();
        byte(0x49);
        back_to(0x75, top);
        break;
      }
      case 7: {  // JCXZ over an instruction
        mov_imm(CX, pick(2), w);
        byte(0xE3);
        size_t at = out_.size();
        byte(0);
        straight_without_cx();
        out_[at] = static_cast<uint8_t>(out_.size() - at - 1);
        break;
      }
      case 8: {  // LOOPZ or LOOPNZ after a compare
        mov_imm(CX, 1 + pick(5), w);
        size_t top = out_.size();
        straight_without_cx();
        size(b);
        byte(b == 8 ? 0x3C : 0x3D);
        imm(value() & (pick(2) ? 0 : 0xFFFFFFFF), b);
        back_to(pick(2) ? 0xE1 : 0xE0, top);
        break;
      }
      case 9:  // TEST, then a conditional jump
        size(b);
        if (pick(2)) {
          byte(b == 8 ? 0x84 : 0x85);
          if (pick(2)) modrm_reg(reg(b), r);
          else modrm_mem(r, displacement());
        } else {
          byte(b == 8 ? 0xA8 : 0xA9);
          imm(value(), b);
        }
        jump_over();
        break;
      case 10: {  // group 1 on memory
        size(b);
        uint8_t opcode = b == 8 ? 0x80 : pick(2) ? 0x83 : 0x81;
        byte(opcode);
        modrm_mem(op, displacement());
        imm(value(), opcode == 0x81 ? b : 8);
        break;
      }
      case 11:  // an ALU operation on AL or eAX with an immediate
        size(b);
        byte(op * 8 + 4 + (b == 8 ? 0 : 1));
        imm(value(), b);
        break;
      case 12:  // INC or DEC of a word or dword register
        size(pick(2) ? 16 : 32);
        byte((pick(2) ? 0x40 : 0x48) + WIDE_REGS[pick(5)]);
        break;
      case 13: {  // MOVZX or MOVSX from a register
        size(w);
        byte(0x0F);
        uint8_t opcode = 0xB6 + pick(2) + 8 * pick(2);
        byte(opcode);
        modrm_reg(WIDE_REGS[pick(5)], (opcode & 1) ? WIDE_REGS[pick(5)] : BYTE_REGS[pick(4)]);
        break;
      }
      case 14:  // Jcc near over an instruction
        jump_over_with({0x0F, static_cast<uint8_t>(0x80 + pick(16))}, w);
        break;
      case 15:  // JMP near over an instruction
        jump_over_with({0xE9}, w);
        break;
      case 16: {  // CLI, STI, NOP, or a LOCK before an ALU operation on memory
        const uint8_t singles[] = {0xFA, 0xFB, 0x90};
        if (pick(4)) {
          byte(singles[pick(3)]);
        } else {
          byte(0xF0);
          size(b);
          byte(op * 8 + (b == 8 ? 0 : 1));
          modrm_mem(r, displacement());
        }
        break;
      }
      case 17:  // an ALU operation on memory in the other address size
        byte(0x67);
        size(b);
        byte(op * 8 + 2 * pick(2) + (b == 8 ? 0 : 1));
        other_address_size(r);
        break;
      case 18:  // a load or an ALU operation through a SIB byte
        sib_prefix();
        size(b);
        byte(pick(2) ? (b == 8 ? 0x8A : 0x8B) : op * 8 + 2 + (b == 8 ? 0 : 1));
        sib_operand(r);
        break;
      case 19:  // a load from the stack through ESP: SS by default
        sib_prefix();
        size(b);
        byte(b == 8 ? 0x8A : 0x8B);
        byte(0x44 | r << 3);
        byte(0x24);
        byte(pick(8) * 4);
        break;
      default:  // INC or DEC of memory through a SIB byte
        sib_prefix();
        size(b);
        byte(b == 8 ? 0xFE : 0xFF);
        sib_operand(pick(2));
        break;
    }
  }

  Options options_;
  int short_body_ = 0;  // inside a body that an 8-bit displacement spans
  bool code32_;
  std::mt19937 random_;
  std::vector<uint8_t> out_;
  std::vector<std::pair<size_t, bool>> calls_;  // each call's displacement, and whether it pushed an argument
};

}  // namespace

std::vector<uint8_t> program(const Options& options, uint32_t seed, int items) {
  return Generator(options, seed).program(items);
}

const char* variant_name(Variant variant) {
  switch (variant) {
    case Variant::REAL16: return "Real16";
    case Variant::FLAT32: return "Flat32";
    case Variant::PAGED32: return "Paged32";
    default: return "Scattered32";
  }
}

void set_up(Differential& machine, Variant variant, uint32_t seed, const std::vector<uint8_t>& code) {
  std::memset(machine.ram(0), 0, CLEARED);
  std::mt19937 data(seed * 7919);
  for (uint32_t i = 0; i < DATA_BYTES; ++i) *machine.ram(DATA + i) = static_cast<uint8_t>(data());
  for (uint32_t i = 0; i < 0x100; ++i) *machine.ram(DATA_FRAME + i) = static_cast<uint8_t>(data());
  bool scattered = variant == Variant::SCATTERED32;
  uint32_t at = scattered ? SCATTERED_CODE : CODE;
  if (scattered) {
    size_t first = std::min<size_t>(code.size(), SECOND_CODE_PAGE - at);
    machine.poke(at, std::vector<uint8_t>(code.begin(), code.begin() + first));
    machine.poke(CODE_FRAME, std::vector<uint8_t>(code.begin() + first, code.end()));
  } else {
    machine.poke(at, code);
  }
  if (variant == Variant::REAL16) machine.start_real(0, at);
  else machine.start_flat32(at);
  if (variant == Variant::PAGED32 || scattered) {
    machine.paging_on();
    machine.map_page(0x9000, DATA_FRAME);
    if (scattered) machine.map_page(SECOND_CODE_PAGE, CODE_FRAME);
  }
  rec_state.regs[REC_REG_EBX] = DATA;
  for (uint32_t r : WIDE_REGS) rec_state.regs[r] = data();
  rec_state.flag_image = (data() & ARITHMETIC_FLAGS) | REC_HOST_FLAG_BITS;
}

}  // namespace generated
