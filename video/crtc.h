// The CRTC's port handlers: register select (0x440), data low and high
// (0x442, 0x443) and the status byte (0x442/0x443 reads). The system ports
// split wide accesses into these byte operations.
#pragma once

#include <cstdint>

void crtc_select_register(uint32_t port, uint32_t value, uint32_t size);
void crtc_write_low(uint32_t port, uint32_t value, uint32_t size);
void crtc_write_high(uint32_t port, uint32_t value, uint32_t size);
uint32_t crtc_read_status(uint32_t port, uint32_t size);

// Register numbers, named as the CRTC monitor shows them (2 and 3 have no
// name).
enum CrtcRegister : uint32_t {
  CRTC_HSW1 = 0,
  CRTC_HSW2 = 1,
  CRTC_HST = 4,
  CRTC_VST1 = 5,
  CRTC_VST2 = 6,
  CRTC_EET = 7,
  CRTC_VST = 8,
  CRTC_HDS0 = 9,
  CRTC_HDE0 = 10,
  CRTC_HDS1 = 11,
  CRTC_HDE1 = 12,
  CRTC_VDS0 = 13,
  CRTC_VDE0 = 14,
  CRTC_VDS1 = 15,
  CRTC_VDE1 = 16,
  CRTC_FA0 = 17,
  CRTC_HAJ0 = 18,
  CRTC_FO0 = 19,
  CRTC_LO0 = 20,
  CRTC_FA1 = 21,
  CRTC_HAJ1 = 22,
  CRTC_FO1 = 23,
  CRTC_LO1 = 24,
  CRTC_EHAJ = 25,
  CRTC_EVAJ = 26,
  CRTC_ZOOM = 27,
  CRTC_CR0 = 28,
  CRTC_CR1 = 29,
  CRTC_FR = 30,
  CRTC_CR2 = 31,
};

// Bit 15 of FA1 shows the sprite page.
constexpr uint32_t CRTC_FA1_SPRITE_PAGE = 0x8000;
