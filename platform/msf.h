// Binary-coded decimal bytes and the CD's minute:second:frame addresses: 75
// frames a second, block address 0 at 00:02:00 behind the two-second
// pregap. The one set of these helpers every layer uses.
#pragma once

#include <cstdint>

constexpr int CD_FRAMES_PER_SECOND = 75;
// Sectors before block address 0 (00:02:00).
constexpr int CD_PREGAP_SECTORS = 150;

// Two decimal digits as one byte, the tens in the high nibble.
constexpr uint8_t to_bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }
constexpr uint8_t from_bcd(uint8_t value) { return static_cast<uint8_t>((value >> 4) * 10 + (value & 0x0F)); }

// The frames from 00:00:00 to a binary minute, second, frame.
constexpr int32_t msf_to_frames(int minute, int second, int frame) {
  return (minute * 60 + second) * CD_FRAMES_PER_SECOND + frame;
}
// The block address of a binary minute, second, frame.
constexpr int32_t msf_to_lba(int minute, int second, int frame) {
  return msf_to_frames(minute, second, frame) - CD_PREGAP_SECTORS;
}
// The binary minute, second, frame of a block address.
constexpr void lba_to_msf(int32_t lba, uint8_t* msf) {
  int32_t frames = lba + CD_PREGAP_SECTORS;
  msf[0] = static_cast<uint8_t>(frames / (60 * CD_FRAMES_PER_SECOND));
  msf[1] = static_cast<uint8_t>(frames / CD_FRAMES_PER_SECOND % 60);
  msf[2] = static_cast<uint8_t>(frames % CD_FRAMES_PER_SECOND);
}
