// The access paths of gr.'s graphic memory: the planar windows at
// A8000h-BFFFFh and E0000h-E7FFFh, the graphic charger (GRCG, ports 7Ch and
// 7Eh), the enhanced charger (EGC, ports 4A0h-4AEh), the 256-colour mode
// with its banks and registers at E0000h, and the linear window at
// F00000h.
#pragma once

#include <cstdint>

#include "plugins/pdx/display/graphic_memory.h"

// Access mode bits, from the mode word.
constexpr uint8_t ACCESS_EGC = 0x01;
constexpr uint8_t ACCESS_256 = 0x02;

constexpr uint8_t GRCG_ENABLED = 0x80;
constexpr uint8_t GRCG_READ_MODIFY_WRITE = 0x40;

// The charger registers (saved with the controller).
struct ChargerState {
  uint8_t grcg_mode;
  uint8_t tile_counter;
  uint8_t tiles[4];
  uint8_t banks[2];
  uint8_t planar_256;  // E0100h bit 0: 1 planar, 0 packed
  uint8_t mode_index;  // what a read of 9A0h returns
  uint8_t access_mode;
  uint8_t reserved;
  uint16_t access;      // 4A0h
  uint16_t fgbg;        // 4A2h
  uint32_t ope;         // 4A4h, with bits 16 and 17
  uint16_t foreground;  // 4A6h
  uint16_t mask;        // 4A8h, bytes swapped
  uint16_t background;  // 4AAh
  uint16_t shift;       // 4ACh
  uint16_t length;      // 4AEh
  uint16_t edge_mask;
  uint16_t enable_mask;
  uint16_t reserved2;
  int32_t remaining;
  uint16_t fg_masks[8];
  uint16_t patterns[8];
  uint16_t source[8];
  uint16_t previous[8];
};

// What the charger asks of the rest of gr.
class ChargerSite {
 public:
  virtual uint32_t access_page() = 0;
  virtual void set_mode(uint32_t mask, bool on) = 0;
  virtual uint32_t mode_word() = 0;

 protected:
  ~ChargerSite() = default;
};

class GraphicCharger {
 public:
  GraphicCharger(GraphicMemory* memory, ChargerSite* site) : memory_(memory), site_(site) {}

  // Everything cleared (and the EGC's counts restarted).
  void clear();
  // The access mode from the mode word (bits 9 and 11).
  void set_access_mode(uint32_t mode);
  // A memory access; the bytes served (1 or 2), 0 when not handled.
  uint32_t read(uint32_t address, int32_t width, uint8_t* data);
  uint32_t write(uint32_t address, int32_t width, const uint8_t* data);
  // Port writes of 7Ch, 7Eh, 4A0h-4AFh and 9A0h (the whole port); false
  // for other ports. A read of 9A0h.
  bool write_port(uint32_t port, uint8_t value);
  uint8_t read_mode_bit();
  // After a load: every count and index in its range.
  void mask_loaded();

  ChargerState& state() { return state_; }

 private:
  uint32_t read_256(uint32_t address, bool byte, uint8_t* data);
  uint32_t write_256(uint32_t address, bool byte, const uint8_t* data);
  uint32_t read_planar(uint32_t plane, uint32_t offset, bool byte, uint8_t* data, bool direct);
  uint32_t write_planar(uint32_t plane, uint32_t offset, bool byte, const uint8_t* data, bool direct);
  uint8_t grcg_read(uint32_t offset);
  void grcg_write(uint32_t offset, uint8_t data);
  uint16_t egc_read(uint32_t offset);
  void egc_write(uint32_t offset, uint16_t data, uint16_t lanes);
  uint16_t plane_word(uint32_t plane, uint32_t offset);
  void set_plane_word(uint32_t plane, uint32_t offset, uint16_t word);
  uint16_t shifted(uint32_t plane, uint16_t input);
  uint16_t source_word(uint32_t plane, uint16_t data);
  uint16_t pattern_word(uint32_t plane, uint16_t source);
  void egc_step();
  void egc_restart();
  uint16_t start_mask() const;
  uint16_t end_mask(int32_t e) const;
  void expand_foreground();
  void write_register(uint32_t index, uint8_t value, bool high);
  void write_register_word(uint32_t index, uint16_t value);
  void set_charger_mode(uint16_t value);
  void write_256_register(uint32_t offset, uint16_t value);

  GraphicMemory* memory_;
  ChargerSite* site_;
  ChargerState state_{};
};
