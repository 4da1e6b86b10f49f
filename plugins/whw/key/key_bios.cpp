// The keyboard BIOS: INT 09h for the code the 8251 model delivered, the key
// services of INT 18h AH 0-5, and the work area and conversion tables set up
// at BIOS initialisation. All its data lives in guest memory (segment 0).
//
// Services: INT 18h AH 0-5 key_bios_int18, INT 09h (every AH) key_bios_int09.
#include <cstdint>

#include "plugins/whw/key/key.h"
#include "plugins/whw/key/key_tables.h"

namespace {

// Work area (segment 0).
constexpr uint32_t KB_BUFFER_FIRST = 0x502;
// Address of the last word, not the end: (520h - 502h) / 2 + 1 = 16 words.
constexpr uint32_t KB_BUFFER_LAST = 0x520;
constexpr uint32_t KB_TABLE_OFFSET = 0x522;
constexpr uint32_t KB_HEAD = 0x524;
constexpr uint32_t KB_TAIL = 0x526;
// Head and tail are equal both when the buffer is empty and when it is full; only this count tells
// the two apart.
constexpr uint32_t KB_COUNT = 0x528;
// One bit per key code, set while the key is down: byte code >> 3, bit code & 7.
constexpr uint32_t KB_STATUS_MAP = 0x52A;
// These bytes cover codes 00h-3Fh. The map goes on to 539h for code 7Fh, so the bits of the shift
// keys, in byte 538h, are not cleared by AH 3.
constexpr uint32_t KB_STATUS_CLEARED_BY_INIT = 8;  // bytes 52Ah-531h
constexpr uint32_t KB_SHIFT = 0x53A;
constexpr uint32_t KB_TABLE_POINTER_OFFSET = 0x5C6;
constexpr uint32_t KB_TABLE_POINTER_SEGMENT = 0x5C8;
constexpr uint8_t KB_BUFFER_WORDS = 16;

constexpr uint32_t TABLE_SEGMENT = 0xFD80;
constexpr uint16_t TABLE_BASE = 0x0C00;
constexpr uint32_t SHIFT_CODES = 0x70;  // and up: shift keys
constexpr uint32_t CODE_SHIFT = 0x70;
constexpr uint32_t CODE_GRPH = 0x73;
constexpr uint32_t CODE_CTRL = 0x74;
constexpr uint32_t TABLE_CODES = 0x60;  // codes with a conversion-table entry
constexpr uint32_t STATE_GRPH = 6;
constexpr uint32_t STATE_CTRL = 7;
constexpr uint8_t NO_CHARACTER = 0xFF;
constexpr uint16_t NO_KEY = 0xFFFF;

constexpr uint32_t INT_KEY_SERVICES = 0x18;
constexpr uint32_t INT_KEYBOARD = 0x09;
constexpr uint8_t STUB_COPY[] = {0xCD, 0x05, 0xC3};
constexpr uint8_t STUB_STOP[] = {0xCD, 0x06, 0xC3};

uint8_t read8(uint32_t address) { return key.read8_seg(0, address); }
uint16_t read16(uint32_t address) { return key.read16_seg(0, address); }
void write8(uint32_t address, uint8_t value) { key.write8_seg(0, address, value); }
void write16(uint32_t address, uint16_t value) { key.write16_seg(0, address, value); }

// The slot after 51Eh is 520h; after 520h the sum 522h is past the last word and wraps to 502h.
uint16_t next_slot(uint16_t slot) {
  return static_cast<uint16_t>(slot + 2u > KB_BUFFER_LAST ? KB_BUFFER_FIRST : slot + 2u);
}

// The tables lie one after another in state order, as key_bios_init copies them, so the state
// index selects one by multiplication.
uint16_t table_offset(uint8_t shift_state) {
  return static_cast<uint16_t>(TABLE_BASE + key_state_index(shift_state) * key_tables::CONVERSION_TABLE_SIZE);
}

// The word at the head, taken out of the buffer when remove is set; false
// when the buffer is empty.
bool buffer_take(bool remove, uint16_t* word) {
  uint8_t count = read8(KB_COUNT);
  if (count == 0) return false;
  uint16_t head = read16(KB_HEAD);
  *word = read16(head);
  // Without remove this is a peek: head and count stay, and the next call returns the same word.
  if (remove) {
    write8(KB_COUNT, static_cast<uint8_t>(count - 1));
    write16(KB_HEAD, next_slot(head));
  }
  return true;
}

void set_ax(uint16_t value) { key.cpu_regs->set_u16(CPU_AX, value); }

uint32_t WHW_CALL key_bios_int18() {
  CpuRegisterBlock& r = *key.cpu_regs;
  uint16_t word = 0;
  switch (r.u8(CPU_AH)) {
    case 0:
      if (buffer_take(true, &word)) {
        set_ax(word);
      } else {
        // With no key waiting, AX is left alone and a retry is queued before the wait.
        action_queue_append(key.action_queue, ACTION_RETRY, 0);
        key.bios_wait();
      }
      break;
    // AH 1 looks at the next key and AH 5 takes it. BH is 1 with a key and 0 without, when AX is
    // FFFFh.
    case 1:
    case 5: {
      bool found = buffer_take(r.u8(CPU_AH) == 5, &word);
      set_ax(found ? word : NO_KEY);
      r.set_u8(CPU_BH, found ? 1 : 0);
      break;
    }
    case 2: r.set_u8(CPU_AL, read8(KB_SHIFT)); break;
    case 3:
      write16(KB_HEAD, KB_BUFFER_FIRST);
      write16(KB_TAIL, KB_BUFFER_FIRST);
      write8(KB_COUNT, 0);
      for (uint32_t i = 0; i < KB_STATUS_CLEARED_BY_INIT; ++i) write8(KB_STATUS_MAP + i, 0);
      // Lets the next key press through the auto-repeat filter in key_host_hook, even if that key
      // was already held.
      key.buffer_fresh = 1;
      break;
    case 4: r.set_u8(CPU_AH, read8(KB_STATUS_MAP + r.u8(CPU_AL))); break;
    default: break;
  }
  return BIOS_DONE;
}

void set_shift_bit(uint32_t code, bool down) {
  // CAPS and kana get no bit here, so the state stays as it is: key_tick has already toggled them
  // before raising the interrupt.
  uint8_t bit = code == CODE_SHIFT ? SHIFT_SHIFT : code == CODE_GRPH ? SHIFT_GRPH : code == CODE_CTRL ? SHIFT_CTRL : 0;
  if (down)
    key.shift_state |= bit;
  else
    key.shift_state &= static_cast<uint8_t>(~bit);
}

// Takes the code straight from the 8251 model, not through port 41h, and so clears RXRDY itself.
// The key map is updated first, for presses and releases alike, before any of the early returns.
uint32_t WHW_CALL key_bios_int09() {
  uint8_t k = key.rx_data;
  key.status &= static_cast<uint8_t>(~STATUS_RXRDY);
  uint32_t code = k & CODE_MASK;
  bool down = !(k & CODE_RELEASE);
  // Code 1Dh gives byte 3, address 52Dh, and bit 5, mask 20h.
  uint32_t map_byte = KB_STATUS_MAP + ((code >> 3) & 0x0F);
  uint8_t bits = read8(map_byte);
  uint8_t bit = static_cast<uint8_t>(1 << (code & 7));
  write8(map_byte, down ? bits | bit : bits & static_cast<uint8_t>(~bit));

  // Shift keys act on press and on release, and never enter the buffer. The guest's shift byte and
  // table offset are rewritten together so that they agree.
  if (code >= SHIFT_CODES) {
    set_shift_bit(code, down);
    write8(KB_SHIFT, key.shift_state);
    write16(KB_TABLE_OFFSET, table_offset(key.shift_state));
    return BIOS_DONE;
  }
  if (!down) return BIOS_DONE;
  if (code == CODE_STOP || code == CODE_COPY) {
    // Pending actions are dropped first; clearing after the append would lose the stub call too.
    key.action_queue->count = 0;
    action_queue_append(key.action_queue, ACTION_CALL_STUB, code == CODE_STOP ? key.stop_stub : key.copy_stub);
    return BIOS_DONE;
  }
  uint8_t count = read8(KB_COUNT);
  // A full buffer drops the new key and keeps the 16 older ones; the key map already shows it as
  // down.
  if (count >= KB_BUFFER_WORDS) return BIOS_DONE;
  uint16_t word = key_buffer_word(code, key_state_index(key.shift_state));
  uint16_t tail = read16(KB_TAIL);
  write8(tail, static_cast<uint8_t>(word));
  write8(tail + 1, static_cast<uint8_t>(word >> 8));
  write8(KB_COUNT, static_cast<uint8_t>(count + 1));
  write16(KB_TAIL, next_slot(tail));
  return BIOS_DONE;
}

// A listed word has the character in its high byte; the buffer holds it in
// the low byte (AX = key code << 8 | character).
uint16_t swap_bytes(uint16_t word) { return static_cast<uint16_t>(word << 8 | word >> 8); }

}  // namespace

uint32_t key_state_index(uint8_t shift_state) {
  if (shift_state & SHIFT_CTRL) return STATE_CTRL;
  if (shift_state & SHIFT_GRPH) return STATE_GRPH;
  // Indexed by SHIFT 1, CAPS 2 and kana 4. With kana on, CAPS makes no difference: 6 gives state 4
  // like 4, and 7 gives 5 like 5.
  constexpr uint32_t BY_LOW_BITS[8] = {0, 1, 2, 3, 4, 5, 4, 5};
  return BY_LOW_BITS[shift_state & 7];
}

// The first matching row decides, even when its entry says there is no key; the conversion table
// is reached only by codes in neither list.
uint16_t key_buffer_word(uint32_t code, uint32_t state_index) {
  for (const key_tables::WordRow& row : key_tables::WORD_ROWS)
    if (code >= row.first_code && code <= row.last_code)
      return row.words[state_index] == NO_KEY ? NO_KEY : swap_bytes(row.words[state_index]);
  // The sum goes in the high byte and the character is 0: an offset of 20h on code 62h would give
  // 8200h.
  for (const key_tables::OffsetRow& row : key_tables::OFFSET_ROWS)
    if (code >= row.first_code && code <= row.last_code)
      return row.offsets[state_index] == key_tables::NO_WORD
                 ? NO_KEY
                 : static_cast<uint16_t>((code + static_cast<uint32_t>(row.offsets[state_index])) << 8);
  if (code >= TABLE_CODES) return NO_KEY;
  uint8_t character = key_tables::CONVERSION[state_index * key_tables::CONVERSION_TABLE_SIZE + code];
  return character == NO_CHARACTER ? NO_KEY : static_cast<uint16_t>(code << 8 | character);
}

void key_bios_install() {
  for (uint32_t ah = 0; ah <= 5; ++ah) key.host->set_bios_handler(INT_KEY_SERVICES, ah, key_bios_int18);
  // A hardware interrupt can arrive with any value in AH, so the handler is registered for all
  // 256.
  for (uint32_t ah = 0; ah <= 0xFF; ++ah) key.host->set_bios_handler(INT_KEYBOARD, ah, key_bios_int09);
  // The offsets are kept because key_bios_int09 queues them when COPY or STOP is pressed.
  key.copy_stub = key.host->place_rom_stub(STUB_COPY, sizeof STUB_COPY);
  key.stop_stub = key.host->place_rom_stub(STUB_STOP, sizeof STUB_STOP);
}

// Registered even when no_bios keeps the services out, so the ring and the 8251 model are reset in
// either case.
void WHW_CALL key_bios_init() {
  write8(KB_COUNT, 0);
  write16(KB_TAIL, KB_BUFFER_FIRST);
  write16(KB_HEAD, KB_BUFFER_FIRST);
  for (uint32_t i = 0; i < sizeof key_tables::CONVERSION; ++i)
    key.write8_seg(TABLE_SEGMENT, TABLE_BASE + i, key_tables::CONVERSION[i]);
  // Must come before the shift byte and table offset, which are derived from it. Only CAPS and
  // kana can be restored.
  key.shift_state = key_read_flagptr();
  write8(KB_SHIFT, key.shift_state);
  write16(KB_TABLE_OFFSET, table_offset(key.shift_state));
  write16(KB_TABLE_POINTER_OFFSET, TABLE_BASE);
  write16(KB_TABLE_POINTER_SEGMENT, TABLE_SEGMENT);
  {
    // key_tick and the keypad branch of key_host_hook hold the same lock, so neither sees a
    // half-cleared ring.
    std::lock_guard<std::mutex> guard(key.ring_lock);
    for (uint32_t i = 0; i < KEY_RING_SIZE; ++i) key.ring_code[i] = key.ring_down[i] = 0;
    key.write_index = 0;
    key.read_index = 0;
  }
  key.buffer_fresh = 1;
  // The same state that an internal reset through port 43h leaves.
  key.command = COMMAND_AFTER_RESET;
  key.reply = 0;
  key.status = STATUS_TXRDY;
}
