// The 8237 DMA controller of the disk plug-in.
//
// Ports (byte): address 01h 05h 09h 0Dh, count 03h 07h 0Bh 0Fh, bank 27h
// 21h 23h 25h (channels 0-3), single mask 15h, all masks 1Fh, flip-flop
// clear 19h, status 11h (read), 439h; 13h 17h 1Bh 1Dh 29h written and
// ignored.
#include "plugins/whw/disk/dma8237.h"

namespace {

// Keeps the registers of a four-channel DMA controller and moves device buffers to and from guest
// memory through the read8 and write8 hooks. The guest programs address, count and bank through
// the ports, or i8237_program does it directly, and a device then hands a whole buffer to one
// transfer call. One flip-flop, shared by all channels and by reads and writes, selects the half
// of a 16-bit register, so the guest clears it before programming. Address, bank and count carry
// over between calls, which lets one programmed transfer be served in several pieces.
constexpr uint16_t PORT_STATUS = 0x11;
constexpr uint16_t PORT_SINGLE_MASK = 0x15;
constexpr uint16_t PORT_CLEAR_FLIP_FLOP = 0x19;
constexpr uint16_t PORT_ALL_MASKS = 0x1F;
constexpr uint16_t PORT_439 = 0x439;
constexpr uint8_t CONTROL_439_RESET = 0x80;
constexpr uint8_t SINGLE_MASK_SET = 0x04;
constexpr uint8_t SINGLE_MASK_CHANNEL = 0x03;

constexpr uint16_t ADDRESS_PORTS[DMA_CHANNELS] = {0x01, 0x05, 0x09, 0x0D};
constexpr uint16_t COUNT_PORTS[DMA_CHANNELS] = {0x03, 0x07, 0x0B, 0x0F};
constexpr uint16_t BANK_PORTS[DMA_CHANNELS] = {0x27, 0x21, 0x23, 0x25};

int channel_of(const uint16_t (&ports)[DMA_CHANNELS], uint16_t port) {
  for (uint32_t i = 0; i < DMA_CHANNELS; ++i)
    if (ports[i] == port) return static_cast<int>(i);
  return -1;
}

// One byte of a 16-bit register, chosen by the flip-flop, which toggles.
void write_half(Dma8237& dma, uint16_t& reg, uint8_t value) {
  if (dma.flip_flop == 0)
    reg = static_cast<uint16_t>((reg & 0xFF00) | value);
  else
    reg = static_cast<uint16_t>((reg & 0x00FF) | value << 8);
  dma.flip_flop ^= 1;
}

// Reading toggles the flip-flop too, so both halves have to be read to keep it in step.
uint8_t read_half(Dma8237& dma, uint16_t reg) {
  uint8_t value = static_cast<uint8_t>(dma.flip_flop == 0 ? reg : reg >> 8);
  dma.flip_flop ^= 1;
  return value;
}

uint32_t linear_of(const Dma8237Channel& ch) { return static_cast<uint32_t>(ch.bank) << 16 | ch.address; }

// Walks the channel over length bytes; move(device index, linear address)
// moves one byte. While the count is 0 the bytes are skipped.
template <typename Move>
bool transfer(Dma8237& dma, uint32_t channel, uint32_t length, Move move) {
  Dma8237Channel& ch = dma.channels[channel & 3];
  // A masked channel moves nothing and reports terminal count at once.
  if (ch.masked) return true;
  if (ch.count_programmed) {
    // Done once per programming: 0x03FF becomes 0x0400, or 1024 bytes. Clearing the flag keeps a
    // later piece of the same transfer from adding one again.
    ch.count = static_cast<uint16_t>(ch.count + 1);
    ch.count_programmed = false;
  }
  uint32_t done = 0;
  for (uint32_t i = 0; i < length; ++i) {
    // With 512 bytes left and a length of 1024, the first 512 are moved, the rest are passed over
    // and the result is true.
    if (ch.count == 0) continue;
    move(done++, linear_of(ch));
    ch.address = static_cast<uint16_t>(ch.address + 1);
    // The carry into the bank keeps the guest address linear: 0x1FFFF is followed by 0x20000.
    if (ch.address == 0) ++ch.bank;
    --ch.count;
  }
  return ch.count == 0;
}

}  // namespace

void i8237_port_write(Dma8237& dma, uint16_t port, uint8_t value) {
  if (int ch = channel_of(ADDRESS_PORTS, port); ch >= 0) {
    write_half(dma, dma.channels[ch].address, value);
  } else if (int ch = channel_of(COUNT_PORTS, port); ch >= 0) {
    // Noted before write_half toggles the flip-flop. The count is complete only with its high
    // byte, so that is when it is marked as programmed.
    bool high = dma.flip_flop != 0;
    write_half(dma, dma.channels[ch].count, value);
    if (high) dma.channels[ch].count_programmed = true;
  } else if (int ch = channel_of(BANK_PORTS, port); ch >= 0) {
    dma.channels[ch].bank = value;
  } else if (port == PORT_SINGLE_MASK) {
    // The value 0x06 masks channel 2 and 0x02 unmasks it.
    dma.channels[value & SINGLE_MASK_CHANNEL].masked = (value & SINGLE_MASK_SET) ? 1 : 0;
  } else if (port == PORT_ALL_MASKS) {
    // Bit i masks channel i, so 0x0E leaves only channel 0 open.
    for (uint32_t i = 0; i < DMA_CHANNELS; ++i) dma.channels[i].masked = (value >> i) & 1;
  } else if (port == PORT_CLEAR_FLIP_FLOP) {
    dma.flip_flop = 0;
  } else if (port == PORT_439) {
    dma.control_439 = value;
  }
}

uint8_t i8237_port_read(Dma8237& dma, uint16_t port) {
  if (int ch = channel_of(ADDRESS_PORTS, port); ch >= 0) return read_half(dma, dma.channels[ch].address);
  if (int ch = channel_of(COUNT_PORTS, port); ch >= 0) return read_half(dma, dma.channels[ch].count);
  if (port == PORT_STATUS) return dma.status;
  if (port == PORT_439) return dma.control_439;
  return 0;
}

// The buffer must hold length bytes, even where fewer end up being moved.
bool i8237_to_memory(Dma8237& dma, uint32_t channel, const uint8_t* data, uint32_t length) {
  return transfer(dma, channel, length, [&](uint32_t i, uint32_t address) { dma.write8(address, data[i]); });
}

// Bytes beyond the channel's count are left as they were in the buffer, so the caller must not
// take them as read.
bool i8237_from_memory(Dma8237& dma, uint32_t channel, uint8_t* data, uint32_t length) {
  return transfer(dma, channel, length, [&](uint32_t i, uint32_t address) { data[i] = dma.read8(address); });
}

// The count is the number of bytes minus one, as the guest would program it. Address 0x123456
// gives bank 0x12 and address 0x3456; bits above 23 are dropped.
void i8237_program(Dma8237& dma, uint32_t channel, uint32_t linear, uint16_t count) {
  Dma8237Channel& ch = dma.channels[channel & 3];
  ch.address = static_cast<uint16_t>(linear);
  ch.bank = static_cast<uint8_t>(linear >> 16);
  ch.count = count;
  ch.count_programmed = true;
  ch.masked = 0;
}

void i8237_mask(Dma8237& dma, uint32_t channel, bool masked) { dma.channels[channel & 3].masked = masked ? 1 : 0; }

// Leaves the read8 and write8 hooks in place, so memory access still works after a reset.
void i8237_reset(Dma8237& dma) {
  dma.status = 0;
  for (Dma8237Channel& ch : dma.channels) ch.masked = 0;
  dma.control_439 = CONTROL_439_RESET;
}
