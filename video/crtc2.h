// The second, high-resolution CRTC of the later models: its own 512
// registers, palettes and layer set-up, drawing from the high-resolution
// store (the first megabyte of the VRAM block). It exists only with
// EnableCRTC2 on a machine that is not the MARTY; while the guest has
// switched the picture over to it the renderer takes its layout and
// blitters from here.
#pragma once

#include <cstdint>
#include <mutex>

#include "machine/io_bus.h"

// Its state block, saved whole in chunk "VIDEOHW". Offsets in the block:
constexpr uint32_t VIDEO_CRTC2_BLOCK_SIZE = 7552;
constexpr uint32_t CRTC2_REGS = 0;  // 512 registers, 4 bytes each
constexpr uint32_t CRTC2_REG_COUNT = 512;
constexpr uint32_t CRTC2_INDEX = 2048;
constexpr uint32_t CRTC2_PALETTE_SELECT = 2052;
constexpr uint32_t CRTC2_PALETTE_INDEX = 2056;
constexpr uint32_t CRTC2_CHANGED = 2060;  // 1 byte: a palette entry was written
constexpr uint32_t CRTC2_LAYER0_COLOUR = 2068;
constexpr uint32_t CRTC2_LAYER1_COLOUR = 2072;
constexpr uint32_t CRTC2_PRIORITY = 2076;
constexpr uint32_t CRTC2_LAYER_COUNT = 2096;
constexpr uint32_t CRTC2_LAYER0_MODE = 2100;
constexpr uint32_t CRTC2_LAYER1_MODE = 2104;
constexpr uint32_t CRTC2_LAYER0_SHOWN = 2196;  // 1 byte
constexpr uint32_t CRTC2_LAYER1_SHOWN = 2197;  // 1 byte
constexpr uint32_t CRTC2_LAYER0_PITCH = 2200;
constexpr uint32_t CRTC2_LAYER1_PITCH = 2204;
constexpr uint32_t CRTC2_PAL16_RAW = 2208;   // per layer blue, red, green: 16 bytes each
constexpr uint32_t CRTC2_PAL256_RAW = 2304;  // blue, red, green: 256 bytes each
constexpr uint32_t CRTC2_HOST16_PAL16 = 3072;   // per layer 16 x u16, 64 bytes apart
constexpr uint32_t CRTC2_HOST16_PAL256 = 3200;  // 256 x u32
constexpr uint32_t CRTC2_HOST32_PAL16 = 5248;   // per layer 16 double pixels
constexpr uint32_t CRTC2_HOST32_PAL256 = 5504;  // 256 double pixels

// Colour modes of the layers.
enum Crtc2Mode : uint32_t {
  CRTC2_MODE_NONE = 0,
  CRTC2_MODE_16 = 1,
  CRTC2_MODE_256 = 2,
  CRTC2_MODE_32K = 3,
  CRTC2_MODE_TRUE_COLOUR = 4,
};

extern uint8_t video_crtc2_present;  // the CRTC exists on this machine
extern int32_t video_crtc2_active;   // the picture comes from it
extern uint8_t* video_crtc2_block;   // null when absent
// Guards the block's life: the emulation thread makes and frees it under
// this lock, and a reader on another thread (the register dump the menu
// asks for) holds it while it reads.
extern std::mutex video_crtc2_block_lock;

// The CRTC's rows of the static port lists.
extern const PortMapReadEntry CRTC2_PORT_READS[];
extern const PortMapWriteEntry CRTC2_PORT_WRITES[];

uint32_t crtc2_read_id(uint32_t port, uint32_t size);
uint32_t crtc2_read_port_0471(uint32_t port, uint32_t size);
uint32_t crtc2_read_port_0479(uint32_t port, uint32_t size);
void crtc2_write_index_low(uint32_t port, uint32_t value, uint32_t size);
void crtc2_write_index_high(uint32_t port, uint32_t value, uint32_t size);
void crtc2_write_data(uint32_t port, uint32_t value, uint32_t size);
uint32_t crtc2_read_data(uint32_t port, uint32_t size);

// Switches the picture to this CRTC (on) or back.
void video_set_crtc2_active(int32_t on);
// The renderer's preparation of a frame from this CRTC.
void video_crtc2_prepare();
void video_crtc2_pitch();
void video_crtc2_layout();

// The seven blitters of the high-resolution picture.
void video_blit2_16(int32_t layer);
void video_blit2_16_front(int32_t layer);
void video_blit2_32k(int32_t layer);
void video_blit2_32k_front(int32_t layer);
void video_blit2_single_32k(int32_t layer);
void video_blit2_single_256(int32_t layer);
void video_blit2_true_colour(int32_t layer);

// The block's host palettes from its raw ones (and, while the picture comes
// from this CRTC, the shared byte-pair tables).
void video_crtc2_rebuild_palettes();
// After a state load: the block keeps only what the guest wrote (registers,
// index, palette select and index, raw palettes); everything derived is
// worked out again from the registers.
void video_crtc2_restore_block();
// The register dump's lines of this CRTC.
void video_crtc2_dump_registers();
