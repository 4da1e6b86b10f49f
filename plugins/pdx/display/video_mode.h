// vmode.0: the display mode flip-flops at ports 68h and 6Ah, kept in one
// mode word with the bits derived from them, and the notice of every change
// to the display's other devices and the host's display components.
#pragma once

#include <cstdint>

#include "plugins/pdx/display/display_devices.h"
#include "plugins/pdx/framework/addon_device.h"

extern ClassRecord video_mode_class;

class VideoMode final : public AddonDevice<VideoMode, VModeIface> {
 public:
  VideoMode(MachineTable** table, int32_t index);

  void PDX_CALL set_mode(uint32_t mask, bool on) override;

  bool PDX_CALL serialize(HostStream* stream) override;
  bool PDX_CALL on_event(int32_t code) override;
  void PDX_CALL reset() override;
  void PDX_CALL attach() override;

  uint32_t mode() const { return mode_; }
  // Port writes, by (port AND 0CFFh).
  bool write_port(uint32_t port, uint8_t value);

 private:
  static uint32_t PDX_CALL port_write(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL reset_handler(void* self);

  void change(uint32_t mask, bool on);
  void notify();
  void attach_handlers();
  uint32_t video_flags();

  uint32_t mode_ = MODE_RESET;
  SystemBus* bus_ = nullptr;
};
