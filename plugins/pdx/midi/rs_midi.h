// RS-MIDI: a serial back end for com.2 that reads the guest's bytes as MIDI
// and hands each whole message, with the emulated time of its bytes, to
// midi.2.
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/addon_device.h"
#include "platform/midi_assembly.h"
#include "plugins/pdx/midi/midi_sink.h"
#include "plugins/pdx/serial/serial_link.h"

constexpr uint32_t RS_MIDI_BUFFER = 4096;

extern ClassRecord rs_midi_class;

class RsMidi final : public AddonDevice<RsMidi, SerialBackEnd> {
 public:
  RsMidi(MachineTable** table, int32_t index);

  void PDX_CALL connect(SerialLine* line, uint32_t) override { line_ = line; }
  bool PDX_CALL send(uint8_t byte) override;
  void PDX_CALL on_received() override {}
  void PDX_CALL set_rts(bool) override {}
  void PDX_CALL set_dtr(bool) override {}
  void PDX_CALL set_flow(bool) override {}
  void PDX_CALL set_break(bool) override {}
  void PDX_CALL on_data_write() override {}
  void PDX_CALL on_status_read() override {}
  void PDX_CALL on_data_read() override {}
  SerialTiming* PDX_CALL timing() override { return nullptr; }

  bool PDX_CALL serialize(HostStream* stream) override;
  bool PDX_CALL on_event(int32_t code) override;
  void PDX_CALL reset() override;
  void PDX_CALL attach() override;

 private:
  static uint32_t PDX_CALL reset_handler(void* self);
  void bind();
  void add_reset_handler();
  void line_reset();

  uint8_t buffer_[RS_MIDI_BUFFER] = {};
  MidiAssembly message_{};
  bool time_of_saved_run_ = false;  // the message time is a loaded state's
  SystemBus* bus_ = nullptr;
  MidiSink* sink_ = nullptr;
  MidiSettings* settings_ = nullptr;
  SerialLine* line_ = nullptr;
};
