// Interim translator until the emitters exist: its block runs nothing.
#include "cpu/recompiler/translator.h"

#include <cstring>

#include "cpu/recompiler/state.h"
#include "cpu/recompiler/translation_cache.h"

RecTranslateEntry rec_translate_entry = rec_translate_block;

// mov eax, 4; mov edx, code_phys; ret: one instruction's cycles, EIP kept.
uint8_t* rec_translate_block(uint8_t* at) {
  uint8_t block[] = {0xB8, 4, 0, 0, 0, 0xBA, 0, 0, 0, 0, 0xC3};
  std::memcpy(block + 6, &rec_state.code_phys, 4);
  std::memcpy(at, block, sizeof block);
  rec_block_emitted(at, at + sizeof block);
  return at;
}
