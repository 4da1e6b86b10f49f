// The four devices of the display add-on and the host components they work
// with: class ids, the published interfaces they call on each other, the
// "video" settings block and the bits of the display mode word.
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/pilvox_host.h"

constexpr uint32_t MT_VIDEO = 0x17;
constexpr uint32_t MT_VMODE = 0x18;
constexpr uint32_t MT_VSYNC = 0x19;
constexpr uint32_t MT_GRAPHICS = 0x1C;
// Every device of the add-on needs a machine whose flags have bit 0 set.
constexpr uint32_t DISPLAY_CLASS_MASK = 0xFF01;

// The "video" block.
struct VideoSettings {
  uint32_t flags;
  uint32_t sync;
  uint32_t async;
};
static_assert(sizeof(VideoSettings) == 12);
constexpr uint32_t VIDEO_SYNC_UPDATE = 1u << 0;
constexpr uint32_t VIDEO_LOADED = 1u << 1;
constexpr uint32_t VIDEO_REALTIME_PALETTE = 1u << 2;
constexpr uint32_t VIDEO_DISABLE_LORES = 1u << 3;
constexpr uint32_t VIDEO_FORCE_TEXT = 1u << 4;
constexpr uint32_t VIDEO_20_LINES = 1u << 5;
constexpr uint32_t VIDEO_FORCE_GRAPH = 1u << 8;
constexpr uint32_t VIDEO_200_LINES = 1u << 9;
constexpr uint32_t VIDEO_STORED_INVERTED = 1u << 16;
constexpr uint32_t VIDEO_GDC_5MHZ = 1u << 18;
constexpr uint32_t VIDEO_SYNC_DEFAULT = 5;
constexpr uint32_t VIDEO_SYNC_MIN = 1;
constexpr uint32_t VIDEO_SYNC_MAX = 60;
constexpr uint32_t VIDEO_ASYNC_MIN = 30;
constexpr uint32_t VIDEO_ASYNC_MAX = 1000;
constexpr uint32_t VIDEO_RESET_FLAGS = VIDEO_STORED_INVERTED;

// Bits of the mode word of vmode.0.
constexpr uint32_t MODE_LORES = 1u << 4;
constexpr uint32_t MODE_16_COLOURS = 1u << 8;
constexpr uint32_t MODE_EGC = 1u << 9;
constexpr uint32_t MODE_EGC_UNLOCK = 1u << 10;
constexpr uint32_t MODE_256_COLOURS = 1u << 11;
constexpr uint32_t MODE_GRAPHIC_ON = 1u << 16;
constexpr uint32_t MODE_TEXT_ON = 1u << 17;
constexpr uint32_t MODE_GRAPHIC_SHOWN = 1u << 24;
constexpr uint32_t MODE_TEXT_SHOWN = 1u << 25;
constexpr uint32_t MODE_LORES_SHOWN = 1u << 26;
constexpr uint32_t MODE_480_LINES = 1u << 28;
constexpr uint32_t MODE_RESET = 0x2020088;
constexpr uint32_t MODE_RESET_5MHZ = 0x1030;

// video.: slot 1 gives the "video" block.
struct VideoIface {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual VideoSettings* PDX_CALL settings_block() = 0;
};

// vmode.0: slot 1 sets or clears mode bits and tells the others.
struct VModeIface {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual void PDX_CALL set_mode(uint32_t mask, bool on) = 0;
};

// Every listener of the mode word takes it in slot 1, the host's display
// components (DisplayComponent::op_1) as much as vsync. and gr.
struct ModeListener {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual uint32_t PDX_CALL mode_changed(int32_t mode) = 0;
};

// vsync.
struct VSyncLines {
  uint32_t count;
  uint32_t limit;
};
struct VSyncIface : ModeListener {
  virtual uint32_t PDX_CALL text_status() = 0;
  virtual uint32_t PDX_CALL graphic_status() = 0;
  virtual void PDX_CALL request_update() = 0;
  virtual VSyncLines* PDX_CALL lines() = 0;
  virtual void PDX_CALL refresh() = 0;
};

// gr.: slot 9 asks for the whole picture again.
struct GraphicsIface : ModeListener {
  virtual void PDX_CALL slot_2() = 0;
  virtual void PDX_CALL slot_3() = 0;
  virtual void PDX_CALL slot_4() = 0;
  virtual void PDX_CALL slot_5() = 0;
  virtual void PDX_CALL slot_6() = 0;
  virtual void PDX_CALL slot_7() = 0;
  virtual void PDX_CALL slot_8() = 0;
  virtual void PDX_CALL refresh() = 0;
};

constexpr uint32_t PORT_HANDLED = 1;
constexpr uint32_t PORT_NOT_HANDLED = 0;
