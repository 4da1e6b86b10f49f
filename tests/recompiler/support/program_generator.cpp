#include "tests/recompiler/support/program_generator.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <random>
#include <utility>

#include "machine/system_block.h"
#include "tests/recompiler/support/opcode_table.h"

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
// The bytes of text VRAM and of the boot ROM a 32-bit address reaches.
constexpr uint32_t REGION_REACH = 0x800;

class Generator {
 public:
  Generator(const Options& options, uint32_t seed) : options_(options), code32_(options.code32), random_(seed) {}

  std::vector<uint8_t> program(int items, uint32_t* undefined) {
    if (options_.drawn) return drawn_program(items, undefined);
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

  // --- Programs drawn from the opcode table ---------------------------------------
  //
  // Each instruction is a row of opcodes::ROWS in a random valid encoding:
  // register or memory operands, 16- or 32-bit addresses, segment, size,
  // LOCK and stray REP prefixes in any order. A memory operand lands in the
  // data window (through ESP: on the stack just above it) because the
  // registers of its address are loaded right before it. The counter of a
  // loop and the frame pointer of an ENTER are reserved: nothing in their
  // body writes them. A body pops only what it pushed and releases the rest
  // at its end, so loops repeat on one stack and subroutines return. An
  // instruction that reads a flag the i386 left undefined is preceded by a
  // settle; the flags still undefined at the HLT are reported.

  struct Rm {
    bool memory = false;
    uint8_t modrm = 0;          // mod and rm (the reg field is ORed in)
    std::vector<uint8_t> tail;  // SIB and displacement
    bool addr32 = false;
    uint8_t segment = 0;  // a segment prefix, or 0
  };

  // An instruction being written: its prefixes (put in a random order) and
  // its bytes from the opcode on. LOCK is an instruction of its own that
  // takes the prefixes before it, so it comes first.
  struct Instruction {
    bool lock = false;
    std::vector<uint8_t> prefixes;
    std::vector<uint8_t> bytes;
  };

  struct DrawnCall {
    size_t at;
    bool argument;
    uint8_t reserved;
  };

  static constexpr uint8_t PREFIX_OPERAND = 0x66;
  static constexpr uint8_t PREFIX_ADDRESS = 0x67;
  static constexpr uint8_t PREFIX_LOCK = 0xF0;
  // A body of a loop or of a short jump stops growing at this many bytes,
  // so that a displacement of 8 bits spans it.
  static constexpr size_t SHORT_BODY_BYTES = 40;
  static constexpr uint8_t SEGMENT_PREFIXES[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
  // The selectors LAR, LSL, VERR and VERW are tried on: null, the flat
  // code and data segments, with RPL 1, 2 and 3. Only within the GDT: past
  // a table's limit the recompiler finds no descriptor, the interpreter
  // reads on.
  static constexpr uint16_t SELECTORS[] = {0x0000, 0x0008, 0x0010, 0x000B, 0x0013, 0x0009, 0x0012};

  std::vector<uint8_t> drawn_program(int items, uint32_t* undefined) {
    for (int i = 0; i < items; ++i) drawn_item(0);
    byte(0xF4);
    if (undefined) *undefined = undefined_;
    // The subroutines follow the HLT: they start with every flag undefined,
    // release their stack and settle the flags before they return.
    for (size_t c = 0; c < drawn_calls_.size(); ++c) {
      DrawnCall call = drawn_calls_[c];
      patch_call(call.at);
      reserved_ = call.reserved;
      in_subroutine_ = true;
      undefined_ = opcodes::ALL;
      floor_ = stack_ = 0;
      int body = 1 + pick(3);
      for (int i = 0; i < body; ++i) drawn_item(2);
      release_stack();
      settle_flags(opcodes::ALL);
      if (call.argument) {
        byte(0xC2);
        imm(wide() / 8, 16);
      } else {
        byte(0xC3);
      }
    }
    return out_;
  }

  void patch_call(size_t at) {
    uint32_t width = code32_ ? 4 : 2;
    int32_t rel = static_cast<int32_t>(out_.size()) - static_cast<int32_t>(at + width);
    for (uint32_t b = 0; b < width; ++b) out_[at + b] = static_cast<uint8_t>(rel >> (8 * b));
  }

  // An item: a loop, a call, a jump over an instruction, a store into the
  // code ahead, something of the machine's, or an instruction.
  void drawn_item(int depth) {
    uint32_t kind = pick(16);
    if (kind == 0 && depth == 0) {
      drawn_loop();
    } else if (kind == 1 && depth < 2) {
      drawn_call();
    } else if (kind == 2) {
      drawn_jump_over(depth);
    } else if (kind == 3 && store_ahead()) {
    } else if (kind == 4 && machine_item()) {
    } else {
      drawn_instruction(depth);
    }
  }

  // A store into the code just ahead: a CALL of the following byte and a
  // POP find EIP, then a MOV writes part of the immediate of a MOV r, imm a
  // few bytes on, which runs as written. Where the program's page end lies
  // just ahead, NOPs put that immediate across it. False where no register
  // is free for it.
  bool store_ahead() {
    // 16-bit addresses take BX, SI or DI as a base (by r/m 7, 4, 5).
    static constexpr uint8_t BASES16[] = {3, 6, 7};
    static constexpr uint8_t RM16[] = {7, 4, 5};
    constexpr uint8_t NOP = 0x90;
    constexpr uint32_t PAD_LIMIT = 32;
    uint8_t base = 0;
    uint8_t rm = 0;
    if (code32_) {
      base = free_register(32, opcodes::R_BP);
      rm = base;
    } else {
      uint32_t first = pick(3);
      uint32_t n = 0;
      while (n < 3 && is_reserved(BASES16[(first + n) % 3], 16)) ++n;
      if (n == 3) return false;
      base = BASES16[(first + n) % 3];
      rm = RM16[(first + n) % 3];
    }
    unsigned w = wide();
    uint32_t imm_bytes = w / 8;
    uint8_t target = free_register(w);
    byte(0xE8);  // call the following byte
    imm(0, w);
    size_t popped = out_.size();
    byte(0x58 + base);
    uint32_t store_bytes = imm_bytes == 4 ? 4u >> pick(3) : 2u >> pick(2);
    size_t store_length = (code32_ && store_bytes == 2 ? 1 : 0) + 3 + store_bytes;
    size_t imm_start = out_.size() + store_length + 1;
    size_t pad = 0;
    size_t end = options_.page_end;
    if (end > imm_start && end - imm_start <= PAD_LIMIT + imm_bytes) {
      size_t inside = 1 + pick(imm_bytes - 1);
      if (end - inside >= imm_start) pad = end - inside - imm_start;
    }
    imm_start += pad;
    size_t into = imm_start + pick(imm_bytes - store_bytes + 1);
    if (code32_ && store_bytes == 2) byte(PREFIX_OPERAND);
    byte(store_bytes == 1 ? 0xC6 : 0xC7);
    byte(0x40 | rm);  // [base + disp8]
    byte(static_cast<uint32_t>(into - popped));
    imm(value(), 8 * store_bytes);
    for (size_t i = 0; i < pad; ++i) byte(NOP);
    byte(0xB8 + target);
    imm(value(), w);
    return true;
  }

  // Something of the machine's: a switch of what a window shows, a call of
  // a routine in the boot page, a page-table change. False where the
  // program runs without them, or no register is free.
  bool machine_item() {
    uint32_t choice = pick(4);
    if (options_.paging && choice == 0) return remap_data_page();
    if (!options_.regions) return false;
    return choice < 2 ? switch_window() : call_boot_page();
  }

  // OUT to port 0x480 (the dictionary at 0xD0000, RAM at 0xF8000) or 0x404
  // (RAM in the page at 0xC0000).
  bool switch_window() {
    constexpr uint32_t MEMORY_CONTROL = 0x404;
    constexpr uint32_t WINDOW_CONTROL = 0x480;
    constexpr uint32_t C0000_RAM = 0x80;
    if (is_reserved(0, 32) || is_reserved(2, 32)) return false;
    bool boot = pick(2);
    mov_imm(2, boot ? WINDOW_CONTROL : MEMORY_CONTROL, 16);
    mov_imm(0, boot ? pick(4) : pick(2) * C0000_RAM, 8);
    byte(0xEE);  // out dx, al
    return true;
  }

  // A routine of the boot page, which sets eAX: CALL FAR in real mode, CALL
  // through a register in 32-bit code.
  bool call_boot_page() {
    if (is_reserved(0, 32)) return false;
    uint32_t routine = ROUTINES[pick(2)];
    if (!code32_) {
      byte(0x9A);
      imm(routine - BOOT_SEGMENT, 16);
      imm(BOOT_SEGMENT >> 4, 16);
      return true;
    }
    uint8_t r = free_register(32);
    mov_imm(r, routine, 32);
    byte(0xFF);
    byte(0xD0 | r);  // call r
    return true;
  }

  // The page-table entry of the data page at 0x9000 set to one of its
  // frames, then CR3 loaded again or INVLPG of the page.
  bool remap_data_page() {
    constexpr uint32_t DATA_PAGE = 0x9000;
    constexpr uint32_t PRESENT = 1;
    constexpr uint8_t CR3_WITH = 0xD8;  // ModRM: register form, CR3, r/m the register
    uint8_t r = free_register(32);
    byte(0xC7);
    byte(0x05);  // mov dword [disp32], imm32
    imm(mini::PAGE_TABLES + (DATA_PAGE >> 12) * 4, 32);
    imm(DATA_FRAMES[pick(std::size(DATA_FRAMES))] | PRESENT, 32);
    byte(0x0F);
    if (pick(2)) {
      byte(0x20);
      byte(CR3_WITH | r);  // mov r, cr3
      byte(0x0F);
      byte(0x22);
      byte(CR3_WITH | r);  // mov cr3, r
    } else {
      byte(0x01);
      byte(0x3D);  // invlpg [disp32]
      imm(DATA_PAGE, 32);
    }
    return true;
  }

  // A loop of 1-5 rounds: LOOP, LOOPZ or LOOPNZ on CX (or ECX behind 67),
  // or DEC and JNZ on another register.
  void drawn_loop() {
    uint32_t form = pick(4);
    uint8_t counter = CX;
    bool addr32 = code32_;
    if (form == 3) {
      counter = free_register(code32_ ? 32 : 16);
    } else if (pick(4) == 0) {
      addr32 = !code32_;
    }
    if (is_reserved(counter, 32)) {
      drawn_instruction(0);
      return;
    }
    load(counter, 1 + pick(5), addr32 || form == 3);
    uint8_t reserved = reserved_;
    reserved_ |= static_cast<uint8_t>(1u << counter);
    uint16_t entry_flags = undefined_;
    size_t top = out_.size();
    begin_body();
    do {
      drawn_item(1);
    } while (out_.size() - top < SHORT_BODY_BYTES && pick(2));
    end_body();
    // Each round starts with no more undefined flags than the first.
    if (undefined_ & ~entry_flags) settle_flags(undefined_);
    if (form == 3) {
      size(code32_ ? 32 : 16);
      byte(0x48 + counter);  // dec
      undefined_ &= ~(opcodes::ALL & ~opcodes::CF);
      back_to(0x75, top);
    } else {
      if (form != 0) settle_flags(opcodes::ZF);
      if (addr32 != code32_) byte(PREFIX_ADDRESS);
      back_to(form == 0 ? 0xE2 : form == 1 ? 0xE1 : 0xE0, top);
    }
    reserved_ = reserved;
  }

  // A call to a subroutine written after the HLT, with an argument pushed
  // before it that RET imm16 releases.
  void drawn_call() {
    bool argument = pick(2);
    if (argument) {
      byte(0x6A);
      byte(value());
    }
    byte(0xE8);
    drawn_calls_.push_back({out_.size(), argument, reserved_});
    imm(0, code32_ ? 32 : 16);
    undefined_ = 0;
  }

  // Jcc (short or near), JMP (short or near) or JCXZ over an instruction.
  void drawn_jump_over(int depth) {
    uint32_t form = pick(5);
    unsigned bits = 8;
    if (form == 0) {
      settle_flags(opcodes::CONDITIONS);
      byte(0x70 + pick(16));
    } else if (form == 1) {
      settle_flags(opcodes::CONDITIONS);
      byte(0x0F);
      byte(0x80 + pick(16));
      bits = wide();
    } else if (form == 2) {
      byte(0xEB);
    } else if (form == 3) {
      byte(0xE9);
      bits = wide();
    } else {
      if (pick(4) == 0) byte(PREFIX_ADDRESS);
      byte(0xE3);
    }
    size_t at = out_.size();
    imm(0, bits);
    uint16_t before = undefined_;
    begin_body();
    drawn_instruction(depth + 1);
    end_body();
    undefined_ |= before;
    uint32_t distance = static_cast<uint32_t>(out_.size() - at - bits / 8);
    for (unsigned i = 0; i < bits / 8; ++i) out_[at + i] = static_cast<uint8_t>(distance >> (8 * i));
  }

  // The stack of a body: it pops only what it pushed, and releases the rest
  // at its end (LEA, which leaves the flags alone).
  void begin_body() {
    floors_.push_back(floor_);
    floor_ = stack_;
  }
  void end_body() {
    release_stack();
    floor_ = floors_.back();
    floors_.pop_back();
  }
  void release_stack() {
    uint32_t n = stack_ - floor_;
    if (n == 0) return;
    // lea (e)sp, [esp + n]
    if (!code32_) byte(PREFIX_ADDRESS);
    byte(0x8D);
    byte(n < 0x80 ? 0x64 : 0xA4);
    byte(0x24);
    if (n < 0x80) byte(n);
    else imm(n, 32);
    stack_ = floor_;
  }

  bool is_reserved(uint32_t r, unsigned bits) const { return reserved_ & (1u << (bits == 8 ? r & 3 : r)); }
  // A register of that width the body may write.
  uint8_t free_register(unsigned bits, uint8_t avoid = 0) {
    for (;;) {
      uint8_t r = static_cast<uint8_t>(pick(8));
      uint32_t full = bits == 8 ? r & 3 : r;
      if (!(reserved_ & (1u << full)) && !(avoid & (1u << full))) return r;
    }
  }
  uint8_t any_register() { return static_cast<uint8_t>(pick(8)); }

  // Where one of `reads` is undefined: ADD r, 0 first, which defines all.
  void settle_flags(uint16_t reads) {
    if (!(undefined_ & reads)) return;
    settle();
    undefined_ = 0;
  }

  // Loads a register: whole, or for a 16-bit use its low half under noise.
  void load(uint8_t r, uint32_t v, bool whole) {
    if (whole) {
      mov_imm(r, v, 32);
    } else if (code32_) {
      mov_imm(r, (v & 0xFFFF) | value() << 16, 32);
    } else {
      mov_imm(r, v, 16);
    }
  }

  // A place for `bytes` in the data window, often across a 1 KB or 4 KB
  // end (under paging the page at 0x9000 lies in another frame).
  uint32_t window_target(uint32_t bytes) {
    if (pick(3) == 0) {
      const uint32_t ends[] = {0x400, 0x800, 0xC00, 0x1000};
      return DATA + ends[pick(4)] - 1 - pick(bytes + 2);
    }
    return DATA + pick(DATA_BYTES - bytes - 8);
  }

  // FS and GS lie on the windows in a program with the machine's regions.
  bool is_window(uint8_t prefix) const { return options_.regions && (prefix == 0x64 || prefix == 0x65); }

  uint8_t segment_prefix(bool write) {
    if (pick(5)) return 0;
    uint8_t p = SEGMENT_PREFIXES[pick(6)];
    // Code segments take no writes in protected mode.
    return p == 0x2E && write && code32_ ? 0x3E : p;
  }

  static void put(std::vector<uint8_t>& out, uint32_t v, unsigned bits) {
    for (unsigned i = 0; i < bits / 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  // A memory operand of `bytes` at `target` (0: drawn in the window, or on
  // the stack through ESP), the registers of its address loaded here,
  // leaving those in `avoid` alone. An address alone (LEA, INVLPG) loads
  // nothing.
  // A value stored first and read back (reads_back) needs memory that keeps
  // it: no window, nor the boot ROM.
  Rm memory_operand(uint32_t bytes, bool write, uint8_t avoid = 0, uint32_t target = 0, bool address_only = false,
                    bool reads_back = false) {
    Rm m;
    m.memory = true;
    m.addr32 = pick(6) == 0 ? !code32_ : code32_;
    m.segment = segment_prefix(write);
    bool placed = target != 0;
    // A pair of operands placed side by side meets the same bytes: no window.
    reads_back |= placed;
    if (reads_back && is_window(m.segment)) m.segment = 0;
    if (!placed) target = window_target(bytes);
    // In flat 32-bit code now and then text VRAM or the boot ROM, through a
    // segment based at 0.
    if (!reads_back && options_.regions && code32_ && m.addr32 && pick(8) == 0) {
      target = (pick(2) ? TEXT_VRAM : BOOT_ROM) + pick(REGION_REACH - bytes);
      if (is_window(m.segment)) m.segment = 0;
    }
    uint8_t blocked = reserved_ | avoid;
    if (!m.addr32) {
      // By rm: BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP (disp16 alone with
      // mod 0), BX; NONE where there is no second register.
      constexpr uint8_t NONE = 8;
      static constexpr uint8_t BASE[] = {3, 3, 5, 5, 6, 7, 5, 3};
      static constexpr uint8_t INDEX[] = {6, 7, 6, 7, NONE, NONE, NONE, NONE};
      for (;;) {
        uint32_t mod = pick(3), rm = pick(8);
        bool direct = mod == 0 && rm == 6;
        uint32_t regs = direct ? 0 : 1u << BASE[rm] | (INDEX[rm] != NONE ? 1u << INDEX[rm] : 0);
        if (!address_only && (regs & blocked)) continue;
        m.modrm = static_cast<uint8_t>(mod << 6 | rm);
        uint32_t disp = direct ? target : mod == 1 ? static_cast<uint32_t>(static_cast<int8_t>(value())) : mod == 2 ? value() : 0;
        if (mod == 1) put(m.tail, disp, 8);
        if (mod == 2 || direct) put(m.tail, disp, 16);
        if (address_only || direct) return m;
        uint32_t index = INDEX[rm] != NONE ? pick(0x200) : 0;
        if (INDEX[rm] != NONE) load(INDEX[rm], index, false);
        load(BASE[rm], target - disp - index, false);
        return m;
      }
    }
    for (;;) {
      uint32_t mod = pick(3), rm = pick(8);
      bool sib = rm == 4;
      uint32_t scale = sib ? pick(4) : 0, index = sib ? pick(8) : 4, base = sib ? pick(8) : rm;
      bool no_base = mod == 0 && base == 5;
      bool has_index = index != 4;
      bool stack = !no_base && base == 4;
      // A subroutine's return address lies above its stack pointer: no
      // writes through ESP there.
      if ((has_index && !no_base && index == base) || (stack && (placed || (write && in_subroutine_)))) continue;
      uint32_t regs = (no_base || stack ? 0 : 1u << base) | (has_index ? 1u << index : 0);
      if (!address_only && (regs & blocked)) continue;
      // The stack lies beyond the windows' reach.
      if (stack && is_window(m.segment)) m.segment = 0;
      m.modrm = static_cast<uint8_t>(mod << 6 | rm);
      // Through ESP the operand lies on the stack a few bytes above it.
      uint32_t index_value = has_index ? (stack ? pick(4) : pick(0x100)) : 0;
      uint32_t disp = no_base ? target - (index_value << scale) : stack ? pick(0x40) : value();
      if (mod == 1) disp = static_cast<uint32_t>(static_cast<int8_t>(disp));
      if (mod == 0 && !no_base) disp = 0;
      if (sib) m.tail.push_back(static_cast<uint8_t>(scale << 6 | index << 3 | base));
      if (mod == 1) put(m.tail, disp, 8);
      if (mod == 2 || no_base) put(m.tail, disp, 32);
      if (address_only) return m;
      if (has_index) load(static_cast<uint8_t>(index), index_value, true);
      if (!no_base && !stack) load(static_cast<uint8_t>(base), target - disp - (index_value << scale), true);
      return m;
    }
  }

  // The r/m operand of `bits` (a register where allowed, two times in five).
  Rm rm_operand(unsigned bits, uint32_t bytes, bool write, bool allow_register, bool allow_memory, uint8_t avoid = 0) {
    if (allow_register && (!allow_memory || pick(5) < 2)) {
      Rm r;
      r.modrm = static_cast<uint8_t>(0xC0 | (write ? free_register(bits, avoid) : any_register()));
      return r;
    }
    return memory_operand(bytes, write, avoid);
  }

  // Writes the instruction: its prefixes in a random order, then its bytes.
  void emit(Instruction& i) {
    if (i.lock) byte(PREFIX_LOCK);
    std::shuffle(i.prefixes.begin(), i.prefixes.end(), random_);
    out_.insert(out_.end(), i.prefixes.begin(), i.prefixes.end());
    out_.insert(out_.end(), i.bytes.begin(), i.bytes.end());
  }
  // The prefixes of an operand size and of an r/m operand.
  void operand_prefixes(Instruction& i, unsigned bits) {
    if ((bits == 16 && code32_) || (bits == 32 && !code32_)) i.prefixes.push_back(PREFIX_OPERAND);
  }
  void rm_prefixes(Instruction& i, const Rm& m) {
    if (!m.memory) return;
    if (m.addr32 != code32_) i.prefixes.push_back(PREFIX_ADDRESS);
    if (m.segment) i.prefixes.push_back(m.segment);
  }
  void opcode_bytes(Instruction& i, uint16_t opcode) {
    if (opcode > 0xFF) i.bytes.push_back(0x0F);
    i.bytes.push_back(static_cast<uint8_t>(opcode));
  }
  void modrm_bytes(Instruction& i, const Rm& m, uint32_t reg) {
    i.bytes.push_back(static_cast<uint8_t>(m.modrm | reg << 3));
    i.bytes.insert(i.bytes.end(), m.tail.begin(), m.tail.end());
  }
  // MOV r/m, imm through an operand already set up (a divisor, a selector).
  void store_into(const Rm& m, unsigned bits, uint32_t v) {
    Instruction i;
    operand_prefixes(i, bits);
    rm_prefixes(i, m);
    i.bytes.push_back(bits == 8 ? 0xC6 : 0xC7);
    modrm_bytes(i, m, 0);
    put(i.bytes, v, bits == 32 ? 32 : bits == 16 ? 16 : 8);
    emit(i);
  }

  // A shift count: often one of the edges.
  uint32_t shift_count() {
    const uint32_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33};
    return pick(3) ? counts[pick(sizeof counts / sizeof counts[0])] : pick(256);
  }
  // The flags a shift or rotate writes and leaves undefined for a count.
  void shift_flags(uint32_t sub, uint32_t count, unsigned bits, uint16_t& writes, uint16_t& leaves) {
    using namespace opcodes;
    count &= 31;
    writes = leaves = 0;
    if (count == 0) return;
    if (sub < 4) {  // rotates: CF and OF
      writes = CF | OF;
      if (count != 1) leaves = OF;
      return;
    }
    writes = ALL;
    leaves = AF | (count != 1 ? OF : 0);
    if (sub != 7 && count >= bits) leaves |= CF;
  }

  // One drawn instruction with its set-up.
  void drawn_instruction(int depth) {
    using namespace opcodes;
    for (;;) {
      const Row& row = ROWS[pick(ROW_COUNT)];
      if (!(row.modes & (code32_ ? PROT : REAL))) continue;
      if (row.implicit & reserved_) continue;
      if (write_row(row, depth)) return;
    }
  }

  // Writes a row; false where the row cannot be written here (a pop of
  // what this body did not push, an ENTER inside a body).
  bool write_row(const opcodes::Row& row, int depth) {
    using namespace opcodes;
    unsigned bits = row.width == W_BYTE ? 8 : row.width == W_16 ? 16 : row.width == W_32 ? 32 : pick(2) ? 16 : 32;
    unsigned stack_bytes = bits / 8;
    if ((row.need == N_POP && stack_ - floor_ < stack_bytes) ||
        (row.need == N_POPA && stack_ - floor_ < 8 * stack_bytes) || (row.need == N_ENTER && depth > 0)) {
      return false;
    }
    uint16_t writes = row.writes, leaves = row.leaves;
    settle_flags(row.reads | ((row.roles & MAY_FAULT) ? ALL : 0));
    Instruction i;
    operand_prefixes(i, bits);
    switch (row.need) {
      case N_STRING:
        // Repeated 0 times, CMPS and SCAS leave the flags alone.
        if (!write_string(row, bits)) writes = 0;
        break;
      case N_SEGMENT: write_segment_pair(bits); break;
      case N_MOVE_SREG: write_move_sreg(); break;
      case N_POPF: write_popf(bits); break;
      case N_ENTER: write_enter(depth); break;
      case N_INT: write_interrupt(row); break;
      case N_DIVIDE: write_divide(row, bits); break;
      default: {
        if (!write_operands(row, bits, i, writes, leaves)) return false;
        if (pick(25) == 0 && row.form != F_ALU) i.prefixes.push_back(pick(2) ? 0xF2 : 0xF3);
        emit(i);
        break;
      }
    }
    if (row.need == N_PUSH) stack_ += stack_bytes;
    if (row.need == N_POP) stack_ -= stack_bytes;
    if (row.need == N_PUSHA) stack_ += 8 * stack_bytes;
    if (row.need == N_POPA) stack_ -= 8 * stack_bytes;
    undefined_ = static_cast<uint16_t>((undefined_ & ~writes) | leaves);
    return true;
  }

  // The rows of the plain forms: operands, set-ups and immediates.
  bool write_operands(const opcodes::Row& row, unsigned bits, Instruction& i, uint16_t& writes, uint16_t& leaves) {
    using namespace opcodes;
    bool e_write = row.roles & E_WRITTEN;
    bool g_write = row.roles & G_WRITTEN;
    uint32_t e_bytes = row.e_size == E_BYTE ? 1 : row.e_size == E_WORD ? 2 : row.e_size == E_DOUBLE ? bits / 4
                       : row.e_size == E_FAR ? bits / 8 + 2 : row.e_size == E_SIX ? 6 : bits / 8;
    unsigned e_bits = row.e_size == E_BYTE ? 8 : row.e_size == E_WORD ? 16 : bits;
    bool reg_ok = !(row.roles & MEM_ONLY), mem_ok = !(row.roles & REG_ONLY);
    uint16_t opcode = row.opcode;
    Rm m;
    switch (row.form) {
      case F_NONE:
      case F_ACC:
        opcode_bytes(i, opcode);
        break;
      case F_OPREG: {
        uint8_t r = e_write ? free_register(bits) : any_register();
        opcode_bytes(i, static_cast<uint16_t>(opcode + r));
        if (row.opcode == 0xB0) put(i.bytes, value(), 8);
        if (row.opcode == 0xB8) put(i.bytes, value(), bits);
        return true;
      }
      case F_MOFFS: {
        bool addr32 = pick(6) == 0 ? !code32_ : code32_;
        if (addr32 != code32_) i.prefixes.push_back(PREFIX_ADDRESS);
        if (uint8_t s = segment_prefix(e_write)) i.prefixes.push_back(s);
        opcode_bytes(i, opcode);
        put(i.bytes, window_target(bits / 8), addr32 ? 32 : 16);
        return true;
      }
      case F_ALU:
        return write_alu(row, i);
      case F_ESREG: {
        uint32_t sreg = pick(6);
        m = rm_operand(16, 2, e_write, reg_ok, mem_ok);
        rm_prefixes(i, m);
        opcode_bytes(i, opcode);
        modrm_bytes(i, m, sreg);
        return true;
      }
      case F_E: {
        uint32_t sub = row.sub >= 0 ? static_cast<uint32_t>(row.sub) : shift_sub();
        if (row.need == N_SELECTOR) {
          m = selector_operand(reg_ok, mem_ok);
        } else if (row.roles & ADDRESS) {
          m = memory_operand(1, false, 0, 0, true);
        } else {
          m = rm_operand(e_bits, e_bytes, e_write, reg_ok, mem_ok, row.need == N_SHIFT_CL ? R_CX : 0);
        }
        uint32_t count = 1;
        if (row.need == N_SHIFT_CL) {
          count = shift_count();
          mov_imm(CX, count, 8);  // mov cl, count
        } else if (row.imm == I_COUNT) {
          count = shift_count();
        }
        // RCL and RCR rotate the carry in.
        if (row.need == N_SHIFT || row.need == N_SHIFT_CL) {
          if (sub == 2 || sub == 3) settle_flags(CF);
        }
        if (row.need == N_SHIFT || row.need == N_SHIFT_CL) shift_flags(sub, count, bits, writes, leaves);
        if (row.need == N_CONDITION) opcode = static_cast<uint16_t>(opcode + pick(16));
        rm_prefixes(i, m);
        opcode_bytes(i, opcode);
        modrm_bytes(i, m, sub);
        if (row.imm == I_COUNT) put(i.bytes, count, 8);
        break;
      }
      case F_EG: {
        // The register G first: a memory operand's address leaves it alone.
        uint8_t g = g_write || row.need == N_BIT_OFFSET || row.need == N_BOUND ? free_register(bits) : any_register();
        uint8_t avoid = 0;
        if (row.need == N_BIT_OFFSET) avoid = static_cast<uint8_t>(1u << g);
        if (row.need == N_DOUBLE_CL) avoid |= R_CX;
        if (row.need == N_SELECTOR) {
          m = selector_operand(reg_ok, mem_ok);
        } else if (row.roles & ADDRESS) {
          m = memory_operand(1, false, 0, 0, true);
        } else if (row.need == N_FAR_POINTER) {
          m = far_pointer(bits);
        } else if (row.need == N_BOUND) {
          m = bounds(bits, g);
        } else {
          m = rm_operand(e_bits, e_bytes, e_write, reg_ok, mem_ok, avoid);
        }
        // A bit offset that stays within a few bytes of the operand.
        if (row.need == N_BIT_OFFSET && m.memory) load(g, static_cast<uint32_t>(static_cast<int32_t>(pick(64)) - 16), true);
        uint32_t count = 0;
        if (row.need == N_DOUBLE || row.need == N_DOUBLE_CL) {
          // Mostly within the width; a word shifted by more goes on through
          // the destination, by the one rule both cores keep.
          count = pick(3) ? pick(bits + 1) : pick(32);
          if (row.need == N_DOUBLE_CL) mov_imm(CX, count, 8);
          writes = count ? ALL : 0;
          leaves = count ? static_cast<uint16_t>(AF | (count != 1 ? OF : 0)) : 0;
        }
        rm_prefixes(i, m);
        opcode_bytes(i, opcode);
        modrm_bytes(i, m, g);
        if (row.need == N_DOUBLE) put(i.bytes, count, 8);
        break;
      }
    }
    switch (row.imm) {
      case I_B: put(i.bytes, value(), 8); break;
      case I_W: put(i.bytes, value(), 16); break;
      case I_Z: put(i.bytes, value(), bits); break;
      case I_NONZERO: put(i.bytes, 1 + pick(255), 8); break;
      default: break;
    }
    if (row.need == N_PORT_IMM) put(i.bytes, PORTS[pick(2)], 8);  // the two ports below 0x100
    if (row.need == N_PORT_DX) mov_imm(2, PORTS[pick(sizeof PORTS / sizeof PORTS[0])], 16);
    if (row.need == N_XLAT) {
      // BX on a table of 256 bytes; 67 for EBX.
      bool addr32 = pick(4) == 0 ? !code32_ : code32_;
      load(3, DATA + pick(DATA_BYTES - 0x100), addr32);
      mov_imm(0, value(), 8);
      if (addr32 != code32_) i.prefixes.push_back(PREFIX_ADDRESS);
      if (uint8_t s = segment_prefix(false)) i.prefixes.push_back(s);
    }
    return true;
  }

  uint32_t shift_sub() {
    const uint32_t subs[] = {0, 1, 2, 3, 4, 5, 7};
    return subs[pick(7)];
  }

  // An ALU operation in one of its ten forms; a LOCK now and then before a
  // form that writes memory.
  bool write_alu(const opcodes::Row& row, Instruction& i) {
    using namespace opcodes;
    uint32_t op = static_cast<uint32_t>(row.sub);
    bool writes = ALU_OPERATIONS[op].writes_destination;
    uint32_t form = pick(10);
    unsigned bits = (form % 2 == 0 && form < 6) || form == 6 || form == 8 ? 8 : pick(2) ? 16 : 32;
    i.prefixes.clear();
    operand_prefixes(i, bits);
    Rm m;
    if (form < 4) {  // E, G or G, E
      bool to_g = form >= 2;
      uint8_t g = to_g && writes ? free_register(bits) : any_register();
      m = rm_operand(bits, bits / 8, !to_g && writes, true, true);
      rm_prefixes(i, m);
      i.bytes.push_back(static_cast<uint8_t>(op * 8 + form));
      modrm_bytes(i, m, g);
    } else if (form < 6) {  // AL, eAX with an immediate
      if (writes && is_reserved(0, bits)) return false;
      i.bytes.push_back(static_cast<uint8_t>(op * 8 + form));
      put(i.bytes, value(), bits);
    } else {  // 80, 81, 82, 83
      m = rm_operand(bits, bits / 8, writes, true, true);
      rm_prefixes(i, m);
      i.bytes.push_back(static_cast<uint8_t>(0x80 + form - 6));
      modrm_bytes(i, m, op);
      put(i.bytes, value(), form == 7 ? bits : 8);
    }
    i.lock = m.memory && writes && form != 2 && form != 3 && pick(12) == 0;
    return true;
  }

  // A selector operand for VERR, VERW, LAR, LSL: loaded into a register or
  // stored into memory first.
  Rm selector_operand(bool reg_ok, bool mem_ok) {
    uint16_t selector = SELECTORS[pick(sizeof SELECTORS / sizeof SELECTORS[0])];
    if (reg_ok && (!mem_ok || pick(2))) {
      Rm r;
      uint8_t reg = free_register(16);
      mov_imm(reg, selector, 16);
      r.modrm = static_cast<uint8_t>(0xC0 | reg);
      return r;
    }
    Rm m = memory_operand(2, true, 0, 0, false, true);
    store_into(m, 16, selector);
    return m;
  }

  // A far pointer whose selector is the data segment's own: stored before
  // the load.
  Rm far_pointer(unsigned bits) {
    uint32_t target = window_target(bits / 8 + 2);
    Rm selector = memory_operand(2, true, 0, target + bits / 8);
    store_into(selector, 16, data_selector());
    return memory_operand(bits / 8 + 2, false, 0, target);
  }
  uint32_t data_selector() const { return code32_ ? 0x10 : 0; }

  // BOUND's pair of signed bounds, stored first, and in G an index mostly
  // between them (now and then just past one: vector 5).
  Rm bounds(unsigned bits, uint8_t g) {
    uint32_t size = bits / 8;
    uint32_t target = window_target(2 * size);
    uint32_t lower = pick(0x200) - 0x100;
    uint32_t upper = lower + pick(0x100);
    store_into(memory_operand(size, true, 0, target), bits, lower);
    store_into(memory_operand(size, true, 0, target + size), bits, upper);
    Rm m = memory_operand(2 * size, false, static_cast<uint8_t>(1u << g), target);
    uint32_t index = pick(8) ? lower + pick(upper - lower + 1) : pick(2) ? lower - 1 : upper + 1;
    load(g, index, true);
    return m;
  }

  // SI, DI (by the address size) and, behind REP, a count of 0-8, for a
  // string instruction; the port in DX for INS and OUTS. REP or REPNE
  // repeats every string instruction; a segment prefix picks the source.
  // False when it runs no element.
  bool write_string(const opcodes::Row& row, unsigned bits) {
    uint8_t op = static_cast<uint8_t>(row.opcode);
    bool addr32 = pick(4) == 0 ? !code32_ : code32_;
    bool source = op == 0x6E || op == 0x6F || op == 0xA4 || op == 0xA5 || op == 0xA6 || op == 0xA7 || op == 0xAC ||
                  op == 0xAD;
    bool destination = !(op == 0x6E || op == 0x6F || op == 0xAC || op == 0xAD);
    bool rep = !is_reserved(1, 32) && pick(3) != 0;
    // The pointers stay in the window for 8 elements either way.
    auto pointer = [&]() {
      if (pick(3) == 0) {
        const uint32_t ends[] = {0x400, 0x800, 0xC00, 0x1000};
        return DATA + ends[pick(4)] - 12 + pick(24);
      }
      return DATA + 0x40 + pick(DATA_BYTES - 0x80);
    };
    if (source) load(6, pointer(), addr32);
    if (destination) load(7, pointer(), addr32);
    uint32_t count = pick(9);
    if (rep) load(CX, count, addr32);
    if (op <= 0x6F) mov_imm(2, PORTS[pick(sizeof PORTS / sizeof PORTS[0])], 16);
    Instruction i;
    operand_prefixes(i, bits);
    if (addr32 != code32_) i.prefixes.push_back(PREFIX_ADDRESS);
    if (rep) i.prefixes.push_back(pick(3) ? 0xF3 : 0xF2);
    if (source && pick(4) == 0) i.prefixes.push_back(SEGMENT_PREFIXES[pick(6)]);
    i.bytes.push_back(op);
    emit(i);
    return !rep || count != 0;
  }

  // PUSH of a segment register, then a POP of one of the same kind or of
  // a general register. CS only as a word: the upper half of a dword slot
  // is not the selector's.
  void write_segment_pair(unsigned bits) {
    // ES CS SS DS FS GS; POP has no CS.
    static constexpr uint16_t PUSHES[] = {0x06, 0x0E, 0x16, 0x1E, 0x0FA0, 0x0FA8};
    static constexpr uint16_t POPS[] = {0x07, 0x17, 0x1F, 0x0FA1, 0x0FA9};
    constexpr uint32_t CS_PUSHED = 1;
    uint32_t pushed = pick(6);
    if (pushed == CS_PUSHED) bits = 16;
    Instruction push;
    operand_prefixes(push, bits);
    opcode_bytes(push, PUSHES[pushed]);
    emit(push);
    // A window's selector goes back to FS or GS: based elsewhere, the data
    // and stack segments would leave the program's memory.
    constexpr uint32_t FS_PUSHED = 4;
    constexpr uint32_t FS_POPPED = 3;
    bool window = options_.regions && pushed >= FS_PUSHED;
    Instruction pop;
    operand_prefixes(pop, bits);
    if (pushed == CS_PUSHED || (bits == 16 && pick(4) == 0)) {
      opcode_bytes(pop, static_cast<uint16_t>(0x58 + free_register(16)));
    } else {
      opcode_bytes(pop, POPS[window ? FS_POPPED + pick(2) : pick(5)]);
    }
    emit(pop);
  }

  // MOV sreg, r16 with the segment's own selector (SS as well: a shadow).
  void write_move_sreg() {
    static constexpr uint8_t LOADED[] = {0, 2, 3, 4, 5};  // ES SS DS FS GS
    uint8_t r = free_register(16);
    mov_imm(r, data_selector(), 16);
    Instruction i;
    if (pick(4) == 0) operand_prefixes(i, code32_ ? 16 : 32);
    i.bytes = {0x8E, static_cast<uint8_t>(0xC0 | LOADED[pick(5)] << 3 | r)};
    emit(i);
  }

  // POPF of a pushed immediate: chosen arithmetic flags, DF and IF.
  void write_popf(unsigned bits) {
    uint32_t flags = (value() & opcodes::ALL) | (pick(2) ? 0x400 : 0) | (pick(2) ? 0x200 : 0) | 0x2;
    size(bits);
    byte(0x68);
    imm(flags, bits);
    size(bits);
    byte(0x9D);
  }

  // ENTER with a small frame and level, a body that keeps BP, LEAVE. Levels
  // above 1 copy frame pointers from below BP, which starts at the stack.
  void write_enter(int depth) {
    uint32_t level = pick(4);
    if (level > 1) {
      size(wide());
      byte(0x89);
      byte(0xE5);  // mov (e)bp, (e)sp
    }
    byte(0xC8);
    imm(2 * pick(8), 16);
    byte(level);
    uint8_t reserved = reserved_;
    reserved_ |= opcodes::R_BP;
    uint32_t stack = stack_;
    begin_body();
    int body = 1 + pick(2);
    for (int n = 0; n < body; ++n) drawn_instruction(depth + 1);
    floor_ = floors_.back();
    floors_.pop_back();
    stack_ = stack;
    reserved_ = reserved;
    byte(0xC9);
  }

  // INT n to the returning handler, INT 3, or INTO.
  void write_interrupt(const opcodes::Row& row) {
    byte(row.opcode);
    if (row.opcode == 0xCD) byte(RETURNING_VECTOR + pick(RETURNING_VECTORS));
  }

  // DIV, IDIV: a divisor that is not 0 and a dividend whose quotient fits
  // (the high half 0, or sign-extended over a positive divisor); now and
  // then whatever the registers hold, which may fault, or one at the edge.
  void write_divide(const opcodes::Row& row, unsigned bits) {
    bool signed_divide = row.sub == 7;
    uint8_t dividend = bits == 8 ? 0x01 : 0x05;  // AX, or AX and DX
    if (pick(6) == 0) {
      divide_at_the_edge(row, bits, dividend);
      return;
    }
    if (pick(16) == 0) {
      settle_flags(opcodes::ALL);
      divide(row, bits, rm_operand(bits, bits / 8, false, true, true));
      return;
    }
    Rm m = divisor_operand(bits, dividend, 1 + (value() & (bits == 8 ? 0x7E : bits == 16 ? 0x7FFE : 0x7FFFFFFE)));
    // The high half of the dividend.
    if (signed_divide) {
      size(bits == 8 ? 16 : bits);
      byte(bits == 8 ? 0x98 : 0x99);  // CBW, or CWD/CDQ
    } else if (bits == 8) {
      mov_imm(4, 0, 8);  // mov ah, 0
    } else {
      mov_imm(2, 0, bits);  // mov (e)dx, 0
    }
    divide(row, bits, m);
  }

  // A division by 0; by -1 (all ones) of the most negative dividend (the
  // sign bit alone of the double width), whose quotient does not fit; or
  // by -1 of whatever the registers hold.
  void divide_at_the_edge(const opcodes::Row& row, unsigned bits, uint8_t dividend) {
    settle_flags(opcodes::ALL);
    uint32_t kind = pick(3);
    uint32_t ones = bits == 32 ? 0xFFFFFFFF : (1u << bits) - 1;
    Rm m = divisor_operand(bits, dividend, kind == 0 ? 0 : ones);
    if (kind == 1) {
      if (bits == 8) {
        mov_imm(0, 0x8000, 16);  // AX
      } else {
        mov_imm(2, 1u << (bits - 1), bits);  // (E)DX
        mov_imm(0, 0, bits);
      }
    }
    divide(row, bits, m);
  }

  // A divisor in a register or in memory, put there first, the dividend's
  // registers left alone.
  Rm divisor_operand(unsigned bits, uint8_t dividend, uint32_t divisor) {
    if (pick(2)) {
      Rm r;
      uint8_t reg = free_register(bits, dividend);
      mov_imm(reg, divisor, bits);
      r.modrm = static_cast<uint8_t>(0xC0 | reg);
      return r;
    }
    Rm m = memory_operand(bits / 8, true, dividend, 0, false, true);
    store_into(m, bits, divisor);
    return m;
  }

  // The DIV or IDIV of the row by the operand.
  void divide(const opcodes::Row& row, unsigned bits, const Rm& m) {
    Instruction i;
    operand_prefixes(i, bits);
    rm_prefixes(i, m);
    opcode_bytes(i, row.opcode);
    modrm_bytes(i, m, static_cast<uint32_t>(row.sub));
    emit(i);
  }

  uint8_t reserved_ = opcodes::R_SP;
  bool in_subroutine_ = false;
  uint16_t undefined_ = 0;
  uint32_t stack_ = 0;  // bytes this program's stack holds beyond its start
  uint32_t floor_ = 0;  // what the current body may not pop
  std::vector<uint32_t> floors_;
  std::vector<DrawnCall> drawn_calls_;

  Options options_;
  int short_body_ = 0;  // inside a body that an 8-bit displacement spans
  bool code32_;
  std::mt19937 random_;
  std::vector<uint8_t> out_;
  std::vector<std::pair<size_t, bool>> calls_;  // each call's displacement, and whether it pushed an argument
};

}  // namespace

std::vector<uint8_t> program(const Options& options, uint32_t seed, int items, uint32_t* undefined) {
  return Generator(options, seed).program(items, undefined);
}

const char* variant_name(Variant variant) {
  switch (variant) {
    case Variant::REAL16: return "Real16";
    case Variant::FLAT32: return "Flat32";
    case Variant::PAGED32: return "Paged32";
    default: return "Scattered32";
  }
}

void set_up(Differential& machine, Variant variant, uint32_t seed, const std::vector<uint8_t>& code,
            uint32_t page_end) {
  std::memset(machine.ram(0), 0, CLEARED);
  std::mt19937 data(seed * 7919);
  for (uint32_t i = 0; i < DATA_BYTES; ++i) *machine.ram(DATA + i) = static_cast<uint8_t>(data());
  for (uint32_t i = 0; i < 0x100; ++i) *machine.ram(DATA_FRAME + i) = static_cast<uint8_t>(data());
  bool scattered = variant == Variant::SCATTERED32;
  uint32_t at = CODE;
  if (page_end) {
    at = SECOND_CODE_PAGE - page_end;
  } else if (scattered) {
    at = SECOND_CODE_PAGE - std::min<uint32_t>(SECOND_CODE_PAGE - SCATTERED_CODE, static_cast<uint32_t>(code.size() / 2));
  }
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
    // The data page's other frame, where a program maps it.
    for (uint32_t i = 0; i < 0x100; ++i) *machine.ram(DATA_FRAMES[2] + i) = static_cast<uint8_t>(data());
    if (scattered) machine.map_page(SECOND_CODE_PAGE, CODE_FRAME);
  }
  rec_state.regs[REC_REG_EBX] = DATA;
  for (uint32_t r : WIDE_REGS) rec_state.regs[r] = data();
  rec_state.flag_image = (data() & ARITHMETIC_FLAGS) | REC_HOST_FLAG_BITS;
}

void set_up_drawn(Differential& machine, Variant variant, uint32_t seed) {
  constexpr uint8_t HLT = 0xF4;
  constexpr uint8_t IRET = 0xCF;
  constexpr uint32_t VECTORS = RETURNING_VECTOR + RETURNING_VECTORS;
  constexpr uint32_t IDT = 0x600;
  constexpr uint32_t FLAT_CODE = 0x08;
  constexpr uint32_t INTERRUPT_GATE = 0x8E;  // present, DPL 0, 386 interrupt gate
  constexpr uint32_t VECTOR_BREAKPOINT = 3;
  constexpr uint32_t VECTOR_OVERFLOW = 4;
  constexpr uint32_t PORT_VALUES = 64;
  RecompilerState& s = rec_state;
  machine.poke(HANDLER, {HLT, IRET});
  bool real = variant == Variant::REAL16;
  for (uint32_t v = 0; v < VECTORS; ++v) {
    bool returns = v == VECTOR_BREAKPOINT || v == VECTOR_OVERFLOW || v >= RETURNING_VECTOR;
    uint32_t handler = HANDLER + (returns ? 1 : 0);
    if (real) machine.poke32(v * 4, handler);
    else machine.gate(IDT + 8 * v, FLAT_CODE, handler, INTERRUPT_GATE);
  }
  if (!real) {
    s.idtr_base = IDT;
    s.idtr_limit = VECTORS * 8 - 1;
  }
  s.regs[REC_REG_ESP] = real ? 0xFF00 : 0x1FF00;
  std::mt19937 draw(seed ^ 0xA5A5A5A5u);
  for (uint32_t r : {REC_REG_ECX, REC_REG_EBX}) s.regs[r] = draw();
  for (uint32_t port : PORTS) {
    std::deque<uint32_t>& script = machine.port_script[port];
    script.clear();
    for (uint32_t i = 0; i < PORT_VALUES; ++i) script.push_back(draw());
  }
}

std::vector<Differential::Span> set_up_machine(Differential& machine, Variant variant, uint32_t seed) {
  constexpr uint32_t SYS_BOOT_ROM = SYS_SYSTEM_ROM + 0x38000;
  constexpr uint32_t PLANAR_VRAM = 0xC4000;
  constexpr uint32_t WINDOW_REACH = 0x1100;  // offsets 0x8000 to 0x9100 through FS or GS
  constexpr uint32_t PLANAR_GROUP = 4;       // VRAM bytes behind a byte of the planar window
  constexpr uint32_t PLANAR_OFFSET_MASK = 0x7FFF;
  constexpr uint32_t BOOT_BYTES = 0x2000;    // from 0xF8000, the routines included
  constexpr uint8_t MOV_EAX = 0xB8;
  constexpr uint8_t RET = 0xC3;
  constexpr uint8_t RETF = 0xCB;
  constexpr uint32_t FS_SELECTOR = 0x18;
  constexpr uint32_t GS_SELECTOR = 0x20;
  constexpr uint32_t FLAT_GDT = 0x500;
  constexpr uint32_t DATA_ACCESS = 0x92;  // present, DPL 0, data, writable
  constexpr uint32_t SEGMENT_LIMIT = 0xFFFF;
  RecompilerState& s = rec_state;
  bool real = variant == Variant::REAL16;
  std::mt19937 fill(seed ^ 0x3C3C3C3Cu);
  uint8_t* rom = machine.system_block() + SYS_BOOT_ROM;
  uint8_t* text = machine.system_block() + SYS_SPRITE_RAM;
  uint8_t* planar = machine.vram_block() + (PLANAR_VRAM & PLANAR_OFFSET_MASK) * PLANAR_GROUP;
  auto random_bytes = [&fill](uint8_t* at, uint32_t length) {
    for (uint32_t i = 0; i < length; i += 4) {
      uint32_t word = fill();
      std::memcpy(at + i, &word, std::min<uint32_t>(4, length - i));
    }
  };
  random_bytes(rom, BOOT_BYTES);
  random_bytes(machine.ram(BOOT_ROM), BOOT_BYTES);
  random_bytes(text, REGION_REACH + WINDOW_REACH);
  random_bytes(machine.ram(TEXT_VRAM), REGION_REACH + WINDOW_REACH);
  random_bytes(planar, WINDOW_REACH * PLANAR_GROUP);
  random_bytes(machine.ram(PLANAR_VRAM), WINDOW_REACH);
  // MOV eAX, imm; RET or RETF: the ROM's routine and the RAM's beneath it.
  for (uint32_t routine : ROUTINES) {
    for (uint8_t* at : {rom + (routine - BOOT_ROM), machine.ram(routine)}) {
      at[0] = MOV_EAX;
      at[real ? 3 : 5] = real ? RETF : RET;
    }
  }
  auto segment = [&s](uint32_t index, uint32_t selector, uint32_t base) {
    s.selectors[index] = selector;
    s.seg_base[index] = base;
    s.seg_limit[index] = SEGMENT_LIMIT;
  };
  if (real) {
    segment(REC_SEG_FS, PLANAR_SEGMENT >> 4, PLANAR_SEGMENT);
    segment(REC_SEG_GS, BOOT_SEGMENT >> 4, BOOT_SEGMENT);
  } else {
    machine.descriptor(FLAT_GDT + FS_SELECTOR, PLANAR_SEGMENT, SEGMENT_LIMIT, DATA_ACCESS, 0);
    machine.descriptor(FLAT_GDT + GS_SELECTOR, BOOT_SEGMENT, SEGMENT_LIMIT, DATA_ACCESS, 0);
    s.gdtr_limit = GS_SELECTOR + 7;
    segment(REC_SEG_FS, FS_SELECTOR, PLANAR_SEGMENT);
    segment(REC_SEG_GS, GS_SELECTOR, BOOT_SEGMENT);
  }
  machine.reset_windows();
  return {{machine.ram(BOOT_ROM), BOOT_BYTES},
          {machine.ram(TEXT_VRAM), REGION_REACH + WINDOW_REACH},
          {text, REGION_REACH + WINDOW_REACH},
          {machine.ram(PLANAR_VRAM), WINDOW_REACH},
          {planar, WINDOW_REACH * PLANAR_GROUP}};
}

}  // namespace generated
