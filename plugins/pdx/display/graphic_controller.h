// gr.: the graphic display controller (a uPD7220 at ports A0h and A2h)
// with the display and access page latches at A4h and A6h. It takes the
// controller's commands and parameters, draws figures into the graphic
// memory, and builds the per-line table from which the host's display
// shows the display page.
#pragma once

#include <cstdint>

#include "plugins/pdx/display/display_devices.h"
#include "plugins/pdx/display/gdc_figure.h"
#include "plugins/pdx/display/graphic_charger.h"
#include "plugins/pdx/display/graphic_memory.h"
#include "plugins/pdx/display/graphics_bios.h"
#include "plugins/pdx/display/line_graphics.h"
#include "plugins/pdx/framework/addon_device.h"

extern ClassRecord graphic_controller_class;

constexpr uint32_t GDC_AREAS = 4;
constexpr uint32_t GDC_PRAM_SIZE = 16;
constexpr uint32_t GDC_READBACK_SIZE = 5;
constexpr uint8_t GDC_STATUS_DATA_READY = 0x01;
constexpr uint8_t GDC_STATUS_FIFO_EMPTY = 0x04;
constexpr uint8_t GDC_STATUS_DRAWING = 0x08;
constexpr uint8_t GDC_BUSY_READS = 3;

// The controller's saved state.
struct GdcState {
  uint8_t command;
  uint8_t param_count;
  uint8_t figs[11];
  uint8_t pram[GDC_PRAM_SIZE];
  uint8_t curs[3];
  uint8_t draw_mode;
  uint8_t cchar;
  uint8_t line_repeat;
  uint8_t busy;
  uint8_t readback[GDC_READBACK_SIZE];
  uint8_t readback_count;
  uint8_t readback_index;
  uint8_t access_page;
  uint8_t table_dirty;
  uint16_t pattern;
  uint16_t wdat;
  uint16_t pitch;
  uint32_t position;
  uint32_t display_page;
  uint32_t lines;
  uint32_t mode;
};

// What a state stream holds of gr. before the planes.
struct GraphicsSavedState {
  GdcState controller;
  ChargerState charger;
};

class GraphicController final : public AddonDevice<GraphicController, GraphicsIface>,
                                private GdcPlotter,
                                private ChargerSite,
                                private LineGraphicsSite {
 public:
  GraphicController(MachineTable** table, int32_t index);
  ~GraphicController();

  // The published interface.
  uint32_t PDX_CALL mode_changed(int32_t mode) override;
  void PDX_CALL slot_2() override {}
  void PDX_CALL slot_3() override {}
  void PDX_CALL slot_4() override {}
  void PDX_CALL slot_5() override {}
  void PDX_CALL slot_6() override {}
  void PDX_CALL slot_7() override {}
  void PDX_CALL slot_8() override {}
  void PDX_CALL refresh() override;

  // ComponentIface and DeviceIface.
  bool PDX_CALL serialize(HostStream* stream) override;
  bool PDX_CALL on_event(int32_t code) override;
  void PDX_CALL reset() override;
  void PDX_CALL attach() override;

  // The controller's ports.
  uint8_t read_status();
  uint8_t read_data();
  void write_command(uint8_t code);
  void write_parameter(uint8_t value);

  // The per-line table from the display areas, now.
  void rebuild_table() override;
  const GdcState& state() const { return state_; }
  GraphicMemory& memory() { return memory_; }
  GraphicCharger& charger() { return charger_; }
  GraphicsBios& bios() { return bios_; }
  LineGraphics& line_graphics() { return line_graphics_; }

 private:
  static uint32_t PDX_CALL port_read(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL port_write(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL reset_handler(void* self);
  static uint32_t PDX_CALL bios_reset_handler(void* self);
  static uint32_t PDX_CALL memory_read(void* self, uint32_t address, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL memory_write(void* self, uint32_t address, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL mode_read(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static void lock_display(DisplayAreaRecord* record);
  static void unlock_display(DisplayAreaRecord* record);

  void plot(uint32_t position) override;
  // ChargerSite
  uint32_t access_page() override { return state_.access_page; }
  void set_mode(uint32_t mask, bool on) override;
  uint32_t mode_word() override { return state_.mode; }
  // GraphicsBiosSite
  SystemBus* bus() override { return bus_; }
  uint32_t video_flags() override;
  void set_line_repeat(bool on) override;
  void set_first_area(uint32_t dword) override;
  void set_lines(uint32_t lines) override;
  void set_default_pitch() override;
  void set_display_page(uint32_t page) override;
  void set_access_page(uint32_t page) override { state_.access_page = static_cast<uint8_t>(page & 1); }
  const uint8_t* font() override;
  void attach_linear_window();
  void draw();
  void write_words();
  void controller_reset();
  void power_on();
  void bind();
  void attach_handlers();
  void publish();
  uint8_t line_repeat_for(uint8_t value);
  uint16_t default_pitch();
  void mark_table();
  // The table from the state; the caller holds the table's lock.
  void build_table();
  void mask_loaded_state();

  // What the host's display reads (the parameter RAM, pitch, mode, line
  // repeat, line count and display page, and the table built from them)
  // changes only under the memory's lock, which the display holds while it
  // rebuilds and reads the table; a change marks the table inside the same
  // hold, after it is made.
  using TableGuard = std::lock_guard<std::mutex>;

  GdcState state_{};
  GraphicMemory memory_;
  GraphicCharger charger_{&memory_, this};
  GraphicsBios bios_{this};
  LineGraphics line_graphics_{&bios_, this};
  SystemBus* bus_ = nullptr;
  DisplayAreaRecord* record_ = nullptr;
};
