// midi.2: the guest's MIDI played on a host MIDI output. Messages from
// mpu.2 and RS-MIDI wait in a queue with their emulated time; a 1 ms event
// releases them when a playback clock, run by the host's millisecond clock,
// reaches them.
#pragma once

#include <cstdint>

#include "platform/winmm.h"
#include "plugins/pdx/framework/addon_device.h"
#include "plugins/pdx/midi/midi_sink.h"

constexpr uint32_t MIDI_QUEUE_SIZE = 65536;
// Room after the queue for an entry that starts near its end: the longest
// entry, 8 bytes of header and 1016 of message.
constexpr uint32_t MIDI_QUEUE_ROOM = 1024;
constexpr uint32_t MIDI_ENTRY_HEADER = 8;
constexpr uint32_t MIDI_MESSAGE_MAX = MIDI_QUEUE_ROOM - MIDI_ENTRY_HEADER;
constexpr uint32_t MIDI_TICK_UNITS = 0x100000;
// The most host time one tick adds to the clock. The run can stand still
// (paused, or held by a dialog) for longer than a step in host units holds
// (4,096 ms), and a step that wrapped could set the clock behind the guest.
constexpr uint32_t MIDI_TICK_STEP_MAX_MS = 1000;

// The state saved whole.
struct MidiOutState {
  uint32_t saved_clock;  // the playback clock at the save; 0: none kept
  uint32_t last_ms;
  uint32_t write;
  uint32_t read;
  uint8_t storage[MIDI_QUEUE_SIZE + MIDI_QUEUE_ROOM];
};
static_assert(sizeof(MidiOutState) == 66576);

extern ClassRecord midi_out_class;

class MidiOut final : public AddonDevice<MidiOut, MidiSink> {
 public:
  MidiOut(MachineTable** table, int32_t index);
  ~MidiOut();

  void PDX_CALL destroy(uint32_t flags) override;
  bool PDX_CALL enqueue(uint32_t time, const uint8_t* bytes, int32_t length) override;
  MidiSettings* PDX_CALL settings_block() override { return &settings_; }
  uint32_t PDX_CALL loaded_time(uint32_t saved_time) override { return saved_time + loaded_shift_; }

  void* PDX_CALL add_pages(PageSite* site) override;
  bool PDX_CALL serialize(HostStream* stream) override;
  bool PDX_CALL on_event(int32_t code) override;
  void PDX_CALL reset() override;
  void PDX_CALL attach() override;
  void PDX_CALL release() override;

  void load_settings();

 private:
  static uint32_t PDX_CALL tick(void* self);
  void bind();
  void create_tick();
  void clear_state();
  void open();
  void close();
  void put_entry(uint32_t time, const uint8_t* bytes, uint32_t length);
  uint8_t* entry_at(uint32_t offset) const;
  void drain();
  void drop_continued_parts();
  enum class LongSent { WHOLE, REFUSED, GIVEN_UP };
  // A long message, waited for up to a second, then given up with a reset.
  LongSent send_long(const uint8_t* bytes, uint32_t length);
  void send_reset(const uint8_t* entry_bytes);
  void empty_queue() { state_->read = state_->write; }
  void lead_at_most(uint32_t time);
  void play_loaded_from_now();

  MidiOutState* state_;
  SystemBus* bus_ = nullptr;
  MidiSettings settings_{};
  MidiHostOut* out_ = nullptr;
  int32_t open_state_ = 0;  // 0 not opened, 1 open, -1 the open failed
  EventRecord tick_{0, EVENT_IDLE};
  bool tick_created_ = false;
  uint32_t clock_ = 0;
  uint32_t loaded_shift_ = 0;  // what the last load added to the queue's times
};
