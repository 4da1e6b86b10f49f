// The recompiler's instructions, family by family: each case runs through
// the interpreter and through the recompiler, in the companion interpreter
// and translated one instruction a block, which must end alike (flags the
// i386 leaves undefined left out) and as the table says.
#include <gtest/gtest.h>

#include <string>

#include "tests/recompiler/support/instruction_table.h"

namespace companion_instructions_test {

using namespace table;
using CompanionInstructions = Differential;

// Memory cases append an instruction that loads the result back, since the tables state registers
// and flags only: SBB leaves 0x78 - 1 - 1 = 0x76 at DATA and 8A 07 brings it to AL.
TEST_F(CompanionInstructions, Alu) {
  // A row gives the code, the registers and flags before and after, then the flags left out of the
  // comparison and, where a fault is due, its vector.
  run_cases(*this, Mode::REAL16, {
      {"add ax,bx", {0x01, 0xD8}, {{AX, 0x7FFF}, {BX, 1}}, {{AX, 0x8000}, {BX, 1}, {FL, OF | SF | AF | PF}}},
      {"adc al,0xff with CF", {0x14, 0xFF}, {{FL, CF}}, {{AX, 0}, {FL, CF | PF | AF | ZF}}},
      {"sbb byte [bx],1 with CF", {0x80, 0x1F, 0x01, 0x8A, 0x07}, {{BX, DATA}, {FL, CF}}, {{AX, 0x76}, {FL, 0}}},
      {"sub eax,1 (66 2D)", {0x66, 0x2D, 1, 0, 0, 0}, {}, {{AX, 0xFFFFFFFF}, {FL, CF | SF | AF | PF}}},
      {"cmp word [bx+si],0x1234", {0x81, 0x38, 0x34, 0x12}, {{BX, DATA}, {AX, 5}}, {{AX, 5}, {FL, PF}}},
      {"and ax,0x0f0f", {0x25, 0x0F, 0x0F}, {{AX, 0xF0F0}, {FL, CF | OF}}, {{AX, 0}, {FL, ZF | PF}}, AF},
      {"or dl,cl", {0x08, 0xCA}, {{DX, 0x80}, {CX, 1}}, {{DX, 0x81}, {FL, SF | PF}}, AF},
      {"xor si,si", {0x31, 0xF6}, {{SI, 0x1234}}, {{SI, 0}, {FL, ZF | PF}}, AF},
      {"add ax,-1 (83 /0)", {0x83, 0xC0, 0xFF}, {{AX, 1}}, {{AX, 0}, {FL, CF | PF | AF | ZF}}},
      {"sub al,5 (82 /5)", {0x82, 0xE8, 0x05}, {{AX, 3}}, {{AX, 0xFE}, {FL, CF | SF | AF}}},
      {"test al,0x80", {0xA8, 0x80}, {{AX, 0x80}}, {{AX, 0x80}, {FL, SF}}, AF},
      {"adc ax,[bx] with CF", {0x13, 0x07}, {{AX, 1}, {BX, DATA}, {FL, CF}}, {{AX, 0x567A}, {FL, 0}}},
      {"add eax,ecx (66 01)", {0x66, 0x01, 0xC8}, {{AX, 0xFFFFFFFF}, {CX, 1}}, {{AX, 0}, {FL, CF | ZF | PF | AF}}},
      {"cmp [bx],al writes nothing", {0x38, 0x07, 0x8A, 0x27}, {{BX, DATA}, {AX, 0x78}}, {{AX, 0x7878}, {FL, ZF | PF}}},
  });
}

// INC and DEC leave CF alone: 0x7FFF + 1 keeps the carry set before it, and EAX wrapping from
// 0xFFFFFFFF to 0 sets ZF but no carry. FE with /2 or /7 in the reg field names no documented
// instruction; the table wants it to act as DEC.
TEST_F(CompanionInstructions, IncDec) {
  run_cases(*this, Mode::REAL16, {
      {"inc ax keeps CF", {0x40}, {{AX, 0x7FFF}, {FL, CF}}, {{AX, 0x8000}, {FL, OF | SF | AF | PF | CF}}},
      {"dec ax", {0x48}, {{AX, 0x8000}}, {{AX, 0x7FFF}, {FL, OF | AF | PF}}},
      {"FE /7 decrements", {0xFE, 0xF8}, {{AX, 0}}, {{AX, 0xFF}, {FL, SF | AF | PF}}},
      {"FE /2 decrements", {0xFE, 0xD0}, {{AX, 1}}, {{AX, 0}, {FL, ZF | PF}}},
      {"inc byte [bx]", {0xFE, 0x07, 0x8A, 0x07}, {{BX, DATA}}, {{AX, 0x79}, {FL, 0}}},
      {"dec word [bx] (FF /1)", {0xFF, 0x0F, 0x8B, 0x07}, {{BX, DATA}}, {{AX, 0x5677}, {FL, PF}}},
      {"inc eax (66 40)", {0x66, 0x40}, {{AX, 0xFFFFFFFF}}, {{AX, 0}, {FL, ZF | PF | AF}}},
  });
}

// A quotient that does not fit is a divide error, vector 0, like a zero divisor, and the dividend
// stays as it was: 0x1000 / 0x10 = 0x100 is too large for AL. The most negative EDX:EAX by -1
// overflows a signed 64-bit division in C++ too, so it has to be caught before dividing.
TEST_F(CompanionInstructions, MultiplyAndDivide) {
  // IDIV cuts toward zero: -7 / 2 gives -3 in AX (0xFFFD) and the remainder -1 in DX.
  run_cases(*this, Mode::REAL16, {
      {"mul bl", {0xF6, 0xE3}, {{AX, 0x80}, {BX, 2}}, {{AX, 0x100}, {FL, CF | OF}}, SZAP},
      {"imul cx", {0xF7, 0xE9}, {{AX, 0xFFFE}, {CX, 3}}, {{AX, 0xFFFA}, {DX, 0xFFFF}, {FL, 0}}, SZAP},
      {"mul word [bx]", {0xF7, 0x27}, {{AX, 2}, {BX, DATA}}, {{AX, 0xACF0}, {DX, 0}, {FL, 0}}, SZAP},
      {"imul ax,[bx],-2 (6B)", {0x6B, 0x07, 0xFE}, {{BX, DATA}}, {{AX, 0x5310}, {FL, CF | OF}}, SZAP},
      {"imul ecx,eax (66 0F AF)", {0x66, 0x0F, 0xAF, 0xC8}, {{AX, 0x10000}, {CX, 0x10000}},
       {{CX, 0}, {FL, CF | OF}}, SZAP},
      {"div bl", {0xF6, 0xF3}, {{AX, 0x0107}, {BX, 0x10}}, {{AX, 0x0710}}, SZAP | CF | OF},
      {"idiv cx", {0xF7, 0xF9}, {{AX, 0xFFF9}, {DX, 0xFFFF}, {CX, 2}}, {{AX, 0xFFFD}, {DX, 0xFFFF}},
       SZAP | CF | OF},
      {"div ecx (66)", {0x66, 0xF7, 0xF1}, {{DX, 1}, {AX, 0}, {CX, 2}}, {{AX, 0x80000000}, {DX, 0}},
       SZAP | CF | OF},
      {"div bl by 0", {0xF6, 0xF3}, {{AX, 0x1234}}, {{AX, 0x1234}}, SZAP | CF | OF, 0},
      {"div bl by 0 behind 66", {0x66, 0xF6, 0xF3}, {{AX, 0x1234}}, {{AX, 0x1234}}, SZAP | CF | OF, 0},
      {"div bl, quotient too large", {0xF6, 0xF3}, {{AX, 0x1000}, {BX, 0x10}}, {{AX, 0x1000}}, SZAP | CF | OF, 0},
      {"idiv -32768 by -1", {0xF7, 0xF9}, {{AX, 0x8000}, {DX, 0xFFFF}, {CX, 0xFFFF}}, {{AX, 0x8000}},
       SZAP | CF | OF, 0},
      {"idiv edx:eax most negative by -1", {0x66, 0xF7, 0xF9},
       {{AX, 0}, {DX, 0x80000000}, {CX, 0xFFFFFFFF}}, {{DX, 0x80000000}}, SZAP | CF | OF, 0},
      {"aam 0", {0xD4, 0x00}, {{AX, 0x12}}, {{AX, 0x12}}, SZAP | CF | OF, 0},
  });
}

// The count is taken modulo 32, so 32 acts as 0 and leaves the result and the flags alone. RCR
// rotates through CF, 33 places for EAX, so 31 to the right equals 2 to the left: 0x40000000 with
// CF set gives 2 with CF set.
TEST_F(CompanionInstructions, ShiftsAndRotates) {
  const uint32_t ALL = OF | SF | ZF | AF | PF | CF;
  // RCR AL by 3 goes from 0x01 through 0x80 and 0xC0 to 0x60; OF is the exclusive or of the two
  // top bits, 0 and 1.
  run_cases(*this, Mode::REAL16, {
      {"shl ax,cl by 0", {0xD3, 0xE0}, {{AX, 0x8001}, {CX, 0}, {FL, ALL}}, {{AX, 0x8001}, {FL, ALL}}},
      {"shl ax,cl by 1", {0xD3, 0xE0}, {{AX, 0x8001}, {CX, 1}}, {{AX, 2}, {FL, OF | CF}}, AF},
      {"shl ax,cl by 31", {0xD3, 0xE0}, {{AX, 0x8001}, {CX, 31}}, {{AX, 0}, {FL, ZF | PF}}, AF | OF | CF},
      {"shl ax,cl by 32", {0xD3, 0xE0}, {{AX, 0x8001}, {CX, 32}, {FL, ALL}}, {{AX, 0x8001}, {FL, ALL}}},
      {"shl eax,cl by 31", {0x66, 0xD3, 0xE0}, {{AX, 3}, {CX, 31}}, {{AX, 0x80000000}, {FL, CF | SF | PF}}, AF | OF},
      {"rol eax,cl by 32", {0x66, 0xD3, 0xC0}, {{AX, 0x12345678}, {CX, 32}, {FL, ALL}},
       {{AX, 0x12345678}, {FL, ALL}}},
      {"rol eax,cl by 31", {0x66, 0xD3, 0xC0}, {{AX, 0x80000001}, {CX, 31}}, {{AX, 0xC0000000}, {FL, 0}}, OF},
      {"rcr al,cl by 3: OF from the result's top bits", {0xD2, 0xD8}, {{AX, 1}, {CX, 3}, {FL, CF}},
       {{AX, 0x60}, {FL, OF}}},
      {"rcr eax,cl by 31", {0x66, 0xD3, 0xD8}, {{AX, 0x40000000}, {CX, 31}, {FL, CF}},
       {{AX, 2}, {FL, CF}}},
      {"rcl al,0 keeps CF and OF", {0xC0, 0xD0, 0x00}, {{AX, 0x55}, {FL, CF | OF}}, {{AX, 0x55}, {FL, CF | OF}}},
      {"sar ax,1", {0xD1, 0xF8}, {{AX, 0x8001}}, {{AX, 0xC000}, {FL, CF | SF | PF}}, AF},
      {"shr eax,31 (C1)", {0x66, 0xC1, 0xE8, 0x1F}, {{AX, 0x80000000}}, {{AX, 1}, {FL, 0}}, AF | OF},
      {"ror al,1", {0xD0, 0xC8}, {{AX, 1}}, {{AX, 0x80}, {FL, CF | OF}}},
      {"rcr ax,1 with CF", {0xD1, 0xD8}, {{AX, 0}, {FL, CF}}, {{AX, 0x8000}, {FL, OF}}},
      {"shl byte [bx],4", {0xC0, 0x27, 0x04, 0x8A, 0x07}, {{BX, DATA}}, {{AX, 0x80}, {FL, CF | SF}}, AF | OF},
  });
}

// The vacated bits come from the second operand: SHLD by 4 moves the A of 0xABCD into AX. CF is
// the last bit shifted out, here the low bit of the 1 that left 0x1234.
TEST_F(CompanionInstructions, DoubleShifts) {
  const uint32_t ALL = OF | SF | ZF | AF | PF | CF;
  run_cases(*this, Mode::REAL16, {
      {"shld ax,bx,4", {0x0F, 0xA4, 0xD8, 0x04}, {{AX, 0x1234}, {BX, 0xABCD}}, {{AX, 0x234A}, {FL, CF}}, AF | OF},
      {"shrd eax,ebx,cl by 1", {0x66, 0x0F, 0xAD, 0xD8}, {{AX, 1}, {BX, 0}, {CX, 1}},
       {{AX, 0}, {FL, CF | ZF | PF}}, AF},
      {"shld eax,ebx,cl by 0", {0x66, 0x0F, 0xA5, 0xD8}, {{AX, 5}, {BX, 7}, {CX, 0}, {FL, ALL}},
       {{AX, 5}, {FL, ALL}}},
      {"shrd eax,ebx,31", {0x66, 0x0F, 0xAC, 0xD8, 0x1F}, {{AX, 0x80000000}, {BX, 0xFFFFFFFF}},
       {{AX, 0xFFFFFFFF}, {FL, SF | PF}}, AF | OF},
      {"shld [bx],ax,8", {0x0F, 0xA4, 0x07, 0x08, 0x8B, 0x0F}, {{BX, DATA}, {AX, 0xAB00}},
       {{CX, 0x78AB}, {FL, 0}}, AF | OF},
  });
}

// With a memory operand a register index is signed and reaches outside the operand: AX = -1 from
// DATA + 2 is bit 15 of the word at DATA, 0x5678 | 0x8000 = 0xD678, which CX loads from [BX-2].
TEST_F(CompanionInstructions, BitTestsAndScans) {
  run_cases(*this, Mode::REAL16, {
      {"bt ax,cx keeps the other flags", {0x0F, 0xA3, 0xC8}, {{AX, 4}, {CX, 2}, {FL, ZF}},
       {{AX, 4}, {FL, ZF | CF}}},
      {"bts word [bx],ax with ax -1 reaches the word below", {0x0F, 0xAB, 0x07, 0x8B, 0x4F, 0xFE},
       {{AX, 0xFFFF}, {BX, DATA + 2}}, {{CX, 0xD678}, {FL, 0}}},
      {"btr ax,5", {0x0F, 0xBA, 0xF0, 0x05}, {{AX, 0x21}}, {{AX, 1}, {FL, CF}}},
      {"btc eax,31", {0x66, 0x0F, 0xBA, 0xF8, 0x1F}, {}, {{AX, 0x80000000}, {FL, 0}}},
      {"bsf cx,ax", {0x0F, 0xBC, 0xC8}, {{AX, 8}}, {{CX, 3}, {FL, 0}}, SF | AF | PF | CF | OF},
      {"bsr cx,ax", {0x0F, 0xBD, 0xC8}, {{AX, 0x8001}}, {{CX, 15}, {FL, 0}}, SF | AF | PF | CF | OF},
      {"bsf of 0 leaves the destination", {0x0F, 0xBC, 0xC8}, {{AX, 0}, {CX, 0x1234}}, {{CX, 0x1234}, {FL, ZF}},
       SF | AF | PF | CF | OF},
      {"0F BA /0 is invalid", {0x0F, 0xBA, 0xC0, 0x05}, {{AX, 7}}, {{AX, 7}}, 0, 6},
  });
}

// SETcc writes a whole byte, 0 as well as 1, and nothing beside it: DX goes from 0x12FF to 0x1200
// when the condition fails. SETL holds because SF differs from OF, and SETBE because CF alone is
// enough.
TEST_F(CompanionInstructions, Setcc) {
  run_cases(*this, Mode::REAL16, {
      {"setz al", {0x0F, 0x94, 0xC0}, {{FL, ZF}}, {{AX, 1}}},
      {"setl byte [bx]", {0x0F, 0x9C, 0x07, 0x8A, 0x07}, {{BX, DATA}, {FL, SF}}, {{AX, 1}}},
      {"setg dl", {0x0F, 0x9F, 0xC2}, {{DX, 0x12FF}, {FL, ZF}}, {{DX, 0x1200}}},
      {"setno al", {0x0F, 0x91, 0xC0}, {{AX, 0xFF}, {FL, OF}}, {{AX, 0}}},
      {"setbe al", {0x0F, 0x96, 0xC0}, {{FL, CF}}, {{AX, 1}}},
      {"setp al", {0x0F, 0x9A, 0xC0}, {{FL, PF}}, {{AX, 1}}},
  });
}

// AAS takes its 6 from the whole of AX, so the borrow reaches AH: 0x0200 - 6 = 0x01FA, AH then
// loses 1 more and AL keeps its low digit, 0x000A. Subtracting in AL alone would give 0x010A.
TEST_F(CompanionInstructions, DecimalAdjustments) {
  run_cases(*this, Mode::REAL16, {
      {"daa", {0x27}, {{AX, 0x0F}}, {{AX, 0x15}, {FL, AF}}, OF},
      {"das", {0x2F}, {{AX, 0x0F}}, {{AX, 0x09}, {FL, AF | PF}}, OF},
      {"aaa", {0x37}, {{AX, 0x0B}}, {{AX, 0x0101}, {FL, CF | AF}}, SF | ZF | PF | OF},
      {"aas", {0x3F}, {{AX, 0x0200}, {FL, AF}}, {{AX, 0x000A}, {FL, CF | AF}}, SF | ZF | PF | OF},
      {"aam 10", {0xD4, 0x0A}, {{AX, 0x2A}}, {{AX, 0x0402}, {FL, 0}}, CF | OF | AF},
      {"aad 10", {0xD5, 0x0A}, {{AX, 0x0402}}, {{AX, 0x2A}, {FL, 0}}, CF | OF | AF},
  });
}

// When CMPXCHG finds AL and BL unequal, AL takes the 2 and the flags are those of 1 - 2; when
// equal, BL takes CL. XADD hands the old destination back in the source, so AL ends with 0x78.
TEST_F(CompanionInstructions, XaddCmpxchgBswap) {
  run_cases(*this, Mode::REAL16, {
      {"cmpxchg bl,cl unequal", {0x0F, 0xB0, 0xCB}, {{AX, 1}, {BX, 2}, {CX, 9}},
       {{AX, 2}, {BX, 2}, {FL, CF | SF | AF | PF}}},
      {"cmpxchg bl,cl equal", {0x0F, 0xB0, 0xCB}, {{AX, 2}, {BX, 2}, {CX, 9}}, {{AX, 2}, {BX, 9}, {FL, ZF | PF}}},
      {"xadd ax,bx", {0x0F, 0xC1, 0xD8}, {{AX, 1}, {BX, 2}}, {{AX, 3}, {BX, 1}, {FL, PF}}},
      {"xadd byte [bx],al", {0x0F, 0xC0, 0x07, 0x8A, 0x17}, {{AX, 8}, {BX, DATA}},
       {{AX, 0x78}, {DX, 0x80}, {FL, OF | SF | AF}}},
      {"bswap eax (66)", {0x66, 0x0F, 0xC8}, {{AX, 0x11223344}}, {{AX, 0x44332211}}},
  });
  // In 32-bit code the 66 prefix selects 16-bit operands, the opposite of the rows above, and the
  // table wants BSWAP to leave the register as it is. EAX equals the dword at DATA, so CMPXCHG
  // stores 7 there.
  run_cases(*this, Mode::FLAT32, {
      {"bswap eax under 66 changes nothing", {0x66, 0x0F, 0xC8}, {{AX, 0x11223344}}, {{AX, 0x11223344}}},
      {"cmpxchg [ebx],ecx", {0x0F, 0xB1, 0x0B, 0x8B, 0x13}, {{AX, 0x12345678}, {BX, DATA}, {CX, 7}},
       {{DX, 7}, {FL, ZF | PF}}},
  });
}

// A 16-bit write keeps the upper half of the register: MOVZX CX turns 0xFFFFFFFF into 0xFFFF00F0.
// XLAT behind 67 adds AL to the full EBX, 0x18000 + 2, where memory is 0; with BX alone it would
// read 0x34.
TEST_F(CompanionInstructions, Moves) {
  run_cases(*this, Mode::REAL16, {
      {"mov ax,[bx]", {0x8B, 0x07}, {{BX, DATA}}, {{AX, 0x5678}}},
      {"mov [bx+2],ax", {0x89, 0x47, 0x02, 0x8B, 0x4F, 0x02}, {{AX, 0xBEEF}, {BX, DATA}}, {{CX, 0xBEEF}}},
      {"mov al,moffs", {0xA0, 0x01, 0x80}, {}, {{AX, 0x56}}},
      {"mov moffs,ax", {0xA3, 0x04, 0x80, 0x8B, 0x16, 0x04, 0x80}, {{AX, 0x1357}}, {{DX, 0x1357}}},
      {"mov bh,imm", {0xB7, 0x5A}, {}, {{BX, 0x5A00}}},
      {"mov ecx,imm32", {0x66, 0xB9, 0x78, 0x56, 0x34, 0x12}, {}, {{CX, 0x12345678}}},
      {"mov byte [bx],imm", {0xC6, 0x07, 0x42, 0x8A, 0x07}, {{BX, DATA}}, {{AX, 0x42}}},
      {"movzx cx,byte [bx+4]", {0x0F, 0xB6, 0x4F, 0x04}, {{BX, DATA}, {CX, 0xFFFFFFFF}}, {{CX, 0xFFFF00F0}}},
      {"movsx ecx,word [bx+6]", {0x66, 0x0F, 0xBF, 0x4F, 0x06}, {{BX, DATA}}, {{CX, 0xFFFF9ABC}}},
      {"lea si,[bx+di+0x10]", {0x8D, 0x71, 0x10}, {{BX, DATA}, {DI, 0x20}}, {{SI, DATA + 0x30}}},
      {"lea with a register operand is invalid", {0x8D, 0xC3}, {{AX, 5}}, {{AX, 5}}, 0, 6},
      {"xchg ax,cx", {0x91}, {{AX, 1}, {CX, 2}}, {{AX, 2}, {CX, 1}}},
      {"xchg [bx],al", {0x86, 0x07, 0x8A, 0x17}, {{AX, 0x11}, {BX, DATA}}, {{AX, 0x78}, {DX, 0x11}}},
      {"xlat", {0xD7}, {{AX, 2}, {BX, DATA}}, {{AX, 0x34}}},
      {"xlat behind 67 uses EBX", {0x67, 0xD7}, {{AX, 2}, {BX, 0x10000 + DATA}}, {{AX, 0}}},
      {"mov eax,ds (66 8C) zero-extends", {0x66, 0x8C, 0xD8}, {{AX, 0xFFFFFFFF}}, {{AX, 0}}},
      {"mov es,ax then mov cx,es", {0x8E, 0xC0, 0x8C, 0xC1}, {{AX, 0x1234}}, {{CX, 0x1234}}},
      {"mov cs,ax is invalid", {0x8E, 0xC8}, {{AX, 0x1234}}, {}, 0, 6},
      {"mov ax,seg 6 is invalid", {0x8C, 0xF0}, {{AX, 5}}, {{AX, 5}}, 0, 6, 0, true},
      {"les di,[bx]", {0xC4, 0x3F, 0x8C, 0xC0}, {{BX, DATA}}, {{DI, 0x5678}, {AX, 0x1234}}},
      {"lds with a register operand is invalid", {0xC5, 0xC3}, {}, {}, 0, 6},
  });
}

// ENTER 4,2 starts with 0x7777 stored at 0xFFF6, one word below the old BP. It pushes BP at
// 0xFFEE, copies 0x7777 to 0xFFEC, pushes the new frame pointer at 0xFFEA and takes 4 more: SP
// 0xFFE6. The nesting level counts modulo 32, so 33 acts as 1.
TEST_F(CompanionInstructions, StackInRealMode) {
  // BOUND fails with 0x11 against an upper limit of 0x10: vector 5, at offset 9, where BOUND
  // starts behind two stores of 4 and 5 bytes. The interrupt frame of three words takes SP to
  // 0xFFEA.
  run_cases(*this, Mode::REAL16, {
      {"push ax; pop cx", {0x50, 0x59}, {{AX, 0x1234}}, {{CX, 0x1234}, {SP, 0xFFF0}}},
      {"push sp pushes the value before", {0x54, 0x58}, {}, {{AX, 0xFFF0}, {SP, 0xFFF0}}},
      {"pusha; popa", {0x60, 0xB8, 0, 0, 0x61}, {{AX, 0x1111}, {DI, 0x2222}}, {{AX, 0x1111}, {DI, 0x2222}, {SP, 0xFFF0}}},
      {"pusha stores the old sp", {0x60, 0x89, 0xE5, 0x8B, 0x46, 0x06}, {}, {{AX, 0xFFF0}, {SP, 0xFFE0}}},
      {"push -1 (6A)", {0x6A, 0xFF, 0x58}, {}, {{AX, 0xFFFF}}},
      {"push word [bx]", {0xFF, 0x37, 0x59}, {{BX, DATA}}, {{CX, 0x5678}}},
      {"pop word [bx]", {0x68, 0x11, 0x11, 0x8F, 0x07, 0x8B, 0x0F}, {{BX, DATA}}, {{CX, 0x1111}, {SP, 0xFFF0}}},
      {"push eax; pop ecx (66)", {0x66, 0x50, 0x66, 0x59}, {{AX, 0x12345678}}, {{CX, 0x12345678}, {SP, 0xFFF0}}},
      {"push es; pop ds", {0x06, 0x1F, 0x8C, 0xD8}, {}, {{AX, 0}, {SP, 0xFFF0}}},
      {"enter 8,0", {0xC8, 0x08, 0x00, 0x00}, {{BP, 0x1111}}, {{BP, 0xFFEE}, {SP, 0xFFE6}}},
      {"enter 8,1", {0xC8, 0x08, 0x00, 0x01, 0x8B, 0x46, 0xFE}, {{BP, 0x1111}}, {{BP, 0xFFEE}, {SP, 0xFFE4}, {AX, 0xFFEE}}},
      {"enter 8,33 uses level 1", {0xC8, 0x08, 0x00, 0x21}, {{BP, 0x1111}}, {{BP, 0xFFEE}, {SP, 0xFFE4}}},
      {"enter 4,2 copies the outer frame pointer",
       {0xC7, 0x06, 0xF6, 0xFF, 0x77, 0x77, 0xC8, 0x04, 0x00, 0x02, 0x8B, 0x46, 0xFE},
       {{BP, 0xFFF8}}, {{BP, 0xFFEE}, {SP, 0xFFE6}, {AX, 0x7777}}},
      {"leave", {0xC7, 0x06, 0xE0, 0xFF, 0x44, 0x44, 0xC9}, {{BP, 0xFFE0}}, {{BP, 0x4444}, {SP, 0xFFE2}}},
      {"bound in range", {0xC7, 0x07, 0, 0, 0xC7, 0x47, 0x02, 0x10, 0, 0x62, 0x07}, {{AX, 5}, {BX, DATA}}, {{AX, 5}}},
      {"bound out of range", {0xC7, 0x07, 0, 0, 0xC7, 0x47, 0x02, 0x10, 0, 0x62, 0x07}, {{AX, 0x11}, {BX, DATA}},
       {{AX, 0x11}, {SP, 0xFFEA}}, 0, 5, 9},
  });
}

// POP to [ESP+4] adds to ESP before it forms the address. After two pushes ESP is 0x1FFE8; the pop
// makes it 0x1FFEC and writes 0xBBBBBBBB to 0x1FFF0, above the remaining 0xAAAAAAAA, so the next
// two pops give A then B and end at 0x1FFF4.
TEST_F(CompanionInstructions, StackIn32BitCode) {
  run_cases(*this, Mode::FLAT32, {
      {"push eax; pop ecx", {0x50, 0x59}, {{AX, 0x12345678}}, {{CX, 0x12345678}, {SP, 0x1FFF0}}},
      {"push ax; pop cx (66)", {0x66, 0x50, 0x66, 0x59}, {{AX, 0x12345678}, {CX, 0xFFFFFFFF}},
       {{CX, 0xFFFF5678}, {SP, 0x1FFF0}}},
      {"pop [esp+4] addresses after the pop",
       {0x68, 0xAA, 0xAA, 0xAA, 0xAA, 0x68, 0xBB, 0xBB, 0xBB, 0xBB, 0x8F, 0x44, 0x24, 0x04, 0x58, 0x59},
       {}, {{AX, 0xAAAAAAAA}, {CX, 0xBBBBBBBB}, {SP, 0x1FFF4}}},
      {"pushad; popad", {0x60, 0x31, 0xC0, 0x61}, {{AX, 0x11111111}}, {{AX, 0x11111111}, {SP, 0x1FFF0}}},
      {"enter 16,1", {0xC8, 0x10, 0x00, 0x01}, {{BP, 0x1234}}, {{BP, 0x1FFEC}, {SP, 0x1FFD8}}},
      {"leave", {0xC7, 0x05, 0x00, 0xF0, 0x01, 0x00, 0x44, 0x44, 0x44, 0x44, 0xC9}, {{BP, 0x1F000}},
       {{BP, 0x44444444}, {SP, 0x1F004}}},
      // LEAVE copies by the stack size and pops by the operand size.
      {"leave under 66 copies ESP and pops BP", {0xC7, 0x05, 0x00, 0xF0, 0x02, 0x00, 0x44, 0x44, 0x44, 0x44, 0x66, 0xC9},
       {{BP, 0x2F000}}, {{BP, 0x24444}, {SP, 0x2F002}}},
  });
}

// B0 01 is the mark: a jump taken skips it and leaves AX 0, falling through sets AL to 1. In the
// CALL rows that end with 0x0201 the subroutine sets AH and the code after the call sets AL; F4
// halts before the subroutine would run a second time.
TEST_F(CompanionInstructions, NearTransfers) {
  // CALL word [BX] goes to 0x100A, ten bytes into the code at 0x1000, so the number has to follow
  // when the bytes before the subroutine change. LOOPE leaves after one round because INC AX
  // clears ZF, with CX already at 4.
  run_cases(*this, Mode::REAL16, {
      {"jz taken", {0x74, 0x02, 0xB0, 0x01}, {{FL, ZF}}, {{AX, 0}}},
      {"jz not taken", {0x74, 0x02, 0xB0, 0x01}, {}, {{AX, 1}}},
      {"jmp short", {0xEB, 0x02, 0xB0, 0x01}, {}, {{AX, 0}}},
      {"jmp near", {0xE9, 0x02, 0x00, 0xB0, 0x01}, {}, {{AX, 0}}},
      {"jnz near", {0x0F, 0x85, 0x02, 0x00, 0xB0, 0x01}, {}, {{AX, 0}}},
      {"call and ret", {0xE8, 0x03, 0x00, 0xB0, 0x01, 0xF4, 0xB4, 0x02, 0xC3}, {}, {{AX, 0x0201}, {SP, 0xFFF0}}},
      {"loop", {0xB9, 0x03, 0x00, 0x40, 0xE2, 0xFD}, {}, {{AX, 3}, {CX, 0}}},
      {"loope stops on ZF clear", {0xB9, 0x05, 0x00, 0x40, 0xE1, 0xFD}, {}, {{AX, 1}, {CX, 4}}},
      {"jcxz", {0xE3, 0x02, 0xB0, 0x01}, {{CX, 0}}, {{AX, 0}}},
      {"call word [bx]", {0xC7, 0x07, 0x0A, 0x10, 0xFF, 0x17, 0xB0, 0x01, 0xF4, 0x90, 0xB4, 0x02, 0xC3},
       {{BX, DATA}}, {{AX, 0x0201}, {SP, 0xFFF0}}},
      {"ret 2", {0x68, 0x11, 0x11, 0xE8, 0x03, 0x00, 0xB0, 0x01, 0xF4, 0xC2, 0x02, 0x00}, {},
       {{AX, 1}, {SP, 0xFFF0}}},
      {"jmp bx", {0xFF, 0xE3, 0xB0, 0x01, 0x90}, {{BX, CODE + 5}}, {{AX, 0}}},
      {"FF /7 is invalid", {0xFF, 0xF8}, {}, {}, 0, 6},
      {"D6 is invalid", {0xD6}, {}, {}, 0, 6},
      {"F1 is invalid", {0xF1}, {}, {}, 0, 6},
  });
  run_cases(*this, Mode::FLAT32, {
      {"call and ret", {0xE8, 0x03, 0, 0, 0, 0xB0, 0x01, 0xF4, 0xB4, 0x02, 0xC3}, {}, {{AX, 0x0201}, {SP, 0x1FFF0}}},
      {"jl near", {0x0F, 0x8C, 0x02, 0, 0, 0, 0xB0, 0x01}, {{FL, OF}}, {{AX, 0}}},
      {"loop ecx", {0xB9, 0x03, 0, 0, 0, 0x40, 0xE2, 0xFD}, {}, {{AX, 3}, {CX, 0}}},
  });
}

// The last three rows put B0 01 behind the escape, so AX = 1 shows that execution went on past it.
TEST_F(CompanionInstructions, X87Escapes) {
  run_cases(*this, Mode::REAL16, {
      {"fnstsw ax", {0xDF, 0xE0}, {}, {{AX, 0x0081}}},
      {"fnstsw [bx] leaves memory", {0xDD, 0x3F, 0x8B, 0x07}, {{BX, DATA}}, {{AX, 0x5678}}},
      {"fld dword [bx+si+0x1234] is decoded for its length", {0xD9, 0x80, 0x34, 0x12, 0xB0, 0x01}, {}, {{AX, 1}}},
      {"fadd st,st(1)", {0xD8, 0xC1, 0xB0, 0x01}, {}, {{AX, 1}}},
      {"wait", {0x9B, 0xB0, 0x01}, {}, {{AX, 1}}},
  });
}

// A memory operand takes SS for the forms based on BP, EBP or ESP, DS for
// the others, and a segment prefix in any form.
TEST_F(CompanionInstructions, TheSegmentOfAMemoryOperand) {
  // The same offset, 0x100, holds a different word in each segment, so AX alone tells which one
  // the operand used.
  const uint32_t DS_VALUE = 0x1111;
  const uint32_t SS_VALUE = 0x2222;
  struct SegmentCase {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t ax;
  };
  // The base register decides, not the index: [EBX+EBP] has EBP as its index and stays with DS. A
  // SIB base field of 5 means EBP under mod 1 but a bare disp32 under mod 0, hence SS for one row
  // and DS for the other.
  const SegmentCase cases[] = {
      {"[bp+si]", {0x8B, 0x02}, SS_VALUE},
      {"[bx+si]", {0x8B, 0x00}, DS_VALUE},
      {"ds:[bp+si]", {0x3E, 0x8B, 0x02}, DS_VALUE},
      {"[bp+0]", {0x8B, 0x46, 0x00}, SS_VALUE},
      {"ss:[bx]", {0x36, 0x8B, 0x07}, SS_VALUE},
      {"[esp]", {0x67, 0x8B, 0x04, 0x24}, SS_VALUE},
      {"[ebp+0]", {0x67, 0x8B, 0x45, 0x00}, SS_VALUE},
      {"[ebx+ebp]", {0x67, 0x8B, 0x04, 0x2B}, DS_VALUE},
      {"[ebp+0] through a SIB byte", {0x67, 0x8B, 0x44, 0x25, 0x00}, SS_VALUE},
      {"[disp32] through a SIB byte", {0x67, 0x8B, 0x04, 0x25, 0x00, 0x01, 0x00, 0x00}, DS_VALUE},
  };
  for (const SegmentCase& c : cases) {
    for (const RecTestKnobs& core : RECOMPILER_CORES) {
      SCOPED_TRACE(std::string(c.name) + (core.interpret_only ? ", companion" : ", translated"));
      knobs = core;
      std::vector<uint8_t> code = c.code;
      code.push_back(0xF4);
      poke(CODE, code);
      poke(0x100, {0x11, 0x11});
      poke(0x10100, {0x22, 0x22});
      // ESP starts at 0x100, where the [ESP] row reads. SS, EBX and EBP are set after this call so
      // that it cannot overwrite them.
      start_real(0, CODE, 0x100);
      rec_state.selectors[REC_SEG_SS] = 0x1000;
      rec_state.seg_base[REC_SEG_SS] = 0x10000;
      rec_state.regs[REC_REG_EBX] = 0x100;
      // EBX and EBP are added in this row, so EBP is 0 to keep the address at 0x100. The
      // std::string makes == compare text instead of pointers.
      rec_state.regs[REC_REG_EBP] = c.name == std::string("[ebx+ebp]") ? 0 : 0x100;
      EXPECT_TRUE(run_both(c.name));
      // Holds the result to the table as well, since the interpreter and the recompiler could
      // agree on the same wrong segment.
      EXPECT_EQ(reg(recompiler_end, REC_REG_EAX), c.ax);
    }
  }
}

}  // namespace companion_instructions_test
