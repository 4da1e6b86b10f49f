// vsync.: the frame timing of the display. A frame event alternates the
// display period and the VSYNC period, raises the CRT interrupt (line 2) at
// the start of VSYNC once port 64h armed it, drives the host's screen
// updates and, with the real-time palette, a line event through the
// display. Its countdowns give the VSYNC and blank bits of both display
// controllers' status.
#pragma once

#include <cstdint>

#include "plugins/pdx/display/display_devices.h"
#include "plugins/pdx/framework/addon_device.h"

extern ClassRecord vsync_timer_class;

constexpr uint32_t VSYNC_IRQ_LINE = 2;
constexpr int32_t VSYNC_FIRST_FRAME = 0x7FEE00;
constexpr uint32_t VSYNC_DEFAULT_RATE = 100;
constexpr uint32_t VSYNC_DISPLAY_UNITS = 1688537600;
constexpr uint32_t VSYNC_VSYNC_UNITS = 168832800;
constexpr uint32_t VSYNC_LINES = 400;
constexpr uint32_t VSYNC_LINES_480 = 480;
constexpr uint32_t VSYNC_BLANK_IN_VSYNC = 80;
constexpr uint32_t VSYNC_BLANK_IN_DISPLAY = 800;
constexpr uint8_t VSYNC_STATUS_VSYNC = 0x20;
constexpr uint8_t VSYNC_STATUS_BLANK = 0x40;

// The saved state.
struct VSyncState {
  uint32_t in_vsync;
  uint32_t text_count;
  uint32_t graphic_count;
  uint32_t blank_count;
  uint32_t irq_armed;
  uint32_t display_period;
  uint32_t vsync_period;
  uint32_t line_period;
  uint32_t half_line;
  VSyncLines lines;
};
static_assert(sizeof(VSyncState) == 44);

class VSyncTimer final : public AddonDevice<VSyncTimer, VSyncIface> {
 public:
  VSyncTimer(MachineTable** table, int32_t index);

  // The published interface.
  uint32_t PDX_CALL mode_changed(int32_t) override { return 0; }
  uint32_t PDX_CALL text_status() override { return status(&state_.text_count); }
  uint32_t PDX_CALL graphic_status() override { return status(&state_.graphic_count); }
  void PDX_CALL request_update() override { update_count_ = 1; }
  VSyncLines* PDX_CALL lines() override { return &state_.lines; }
  void PDX_CALL refresh() override;

  // ComponentIface and DeviceIface.
  void PDX_CALL op_3() override { compute_timing(); }
  bool PDX_CALL serialize(HostStream* stream) override;
  bool PDX_CALL on_event(int32_t code) override;
  void PDX_CALL reset() override;
  void PDX_CALL attach() override;

  const VSyncState& state() const { return state_; }
  int32_t update_count() const { return update_count_; }

 private:
  static uint32_t PDX_CALL port_write(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL frame_event(void* self);
  static uint32_t PDX_CALL line_event(void* self);
  static uint32_t PDX_CALL reset_handler(void* self);

  void bind();
  void power_on();
  void attach_handlers();
  void compute_timing();
  void start_vsync();
  void start_display();
  uint32_t status(uint32_t* countdown);
  bool realtime_update() const;
  uint32_t video_flags() const;
  DisplayComponent* display(uint32_t id) const { return table_get<DisplayComponent>(id); }

  VSyncState state_{};
  SystemBus* bus_ = nullptr;
  InterruptController* pic_ = nullptr;
  uint32_t* palette_flags_ = nullptr;
  EventRecord frame_{0, EVENT_IDLE};
  EventRecord line_{0, EVENT_IDLE};
  int32_t update_count_ = -1;
  uint32_t display_start_ = 0;
  uint32_t last_line_ = 0;
};
