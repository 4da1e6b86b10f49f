// mpu.2: the guest's MPU-401 at ports E0D0h (data) and E0D2h (status and
// command), interrupt line 6. Its intelligent mode keeps tempo, timebase,
// eight play tracks with timing bytes, clock-to-host and measure-end
// messages; its UART mode passes MIDI straight through. Every whole MIDI
// message goes to midi.2 with the emulated time of its bytes.
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/addon_device.h"
#include "plugins/pdx/midi/midi_sink.h"

constexpr uint32_t MT_MPU = 0x4A;
constexpr uint32_t MPU_RING_SIZE = 4096;
constexpr uint32_t MPU_BUFFER_SIZE = 4096;

struct MpuIface {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
};

struct MpuTrack {
  uint8_t countdown;
  uint8_t flags;
  uint8_t spare[2];
  uint8_t message[4];
};

// The state saved whole.
struct MpuState {
  uint32_t mode;
  uint32_t report;
  uint8_t iface;
  uint8_t spare0[3];
  MpuTrack tracks[8];
  uint8_t requested;
  uint8_t tick_counter;
  uint8_t tempo;
  uint8_t relative_tempo;
  uint8_t timebase;
  uint8_t clock_to_host_rate;
  uint8_t e2_value;
  uint8_t clocks_per_beat;
  uint8_t beats_per_measure;
  uint8_t spare1[3];
  int32_t clock_to_host;
  int32_t ticks;
  int32_t clocks;
  int32_t beats;
  uint8_t active;
  uint8_t spare2[3];
  uint32_t tick_period;
  uint32_t message_time;
  uint32_t ring_write;
  uint32_t ring_read;
  uint8_t ring[MPU_RING_SIZE];
  uint8_t buffer[MPU_BUFFER_SIZE];
  int32_t count;
  int32_t needed;
  uint8_t timing;
  uint8_t running;
  uint8_t last_data;
  uint8_t spare3;
};
static_assert(sizeof(MpuState) == 8328);

extern ClassRecord mpu401_class;

class Mpu401 final : public AddonDevice<Mpu401, MpuIface> {
 public:
  Mpu401(MachineTable** table, int32_t index);
  ~Mpu401();

  bool PDX_CALL serialize(HostStream* stream) override;
  bool PDX_CALL on_event(int32_t code) override;
  void PDX_CALL reset() override;
  void PDX_CALL attach() override;

 private:
  static uint32_t PDX_CALL range_read(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL range_write(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL acknowledge(void* self);
  static uint32_t PDX_CALL tick(void* self);
  static uint32_t PDX_CALL data_ready(void* self);
  static uint32_t PDX_CALL reset_handler(void* self);

  void bind();
  void attach_handlers();
  void device_reset();
  void reinitialise();
  void compute_tick_period();
  uint8_t read_data();
  void write_command(uint8_t code);
  void write_data(uint8_t byte);
  void push(uint8_t byte);
  void signal();
  void execute();
  void finish();
  void run_command(const uint8_t* bytes);
  void complete_message(uint32_t now);
  void close_message();
  void track_request();
  void all_notes_off();
  void enqueue(uint32_t time, const uint8_t* bytes, int32_t length);

  MpuState* state_;
  SystemBus* bus_ = nullptr;
  InterruptController* pic_ = nullptr;
  MidiSink* sink_ = nullptr;
  MidiSettings* settings_ = nullptr;
  EventRecord ack_{0, EVENT_IDLE};
  EventRecord tick_{0, EVENT_IDLE};
  EventRecord ready_{0, EVENT_IDLE};
  bool events_created_ = false;
  bool time_of_saved_run_ = false;  // the message time is a loaded state's
};
