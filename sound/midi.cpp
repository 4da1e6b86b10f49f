// The MIDI interface.
//
// Ports (registered at run time, only while the host output is open): the
// "FMT-401" layout at 0x4A0-0x4AC or the "FMT-402/403" layout at
// 0xE50-0xE77. Scheduler slots: 14 (transmit interrupt), 15 (interval
// timer). State chunk: "MIDI", version 0.
#include "sound/midi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/host.h"
#include "platform/midi_assembly.h"
#include "platform/winmm.h"
#include "sound/mixer.h"

// Guest port writes set the card's control word and gather into messages for the host output,
// while two scheduler events raise the transmit and timer interrupts. Host input takes the other
// way: the callback fills a locked buffer on its own thread, midi_pump_input moves that buffer as
// a block to the guest's receive buffer, and the port reads empty it byte by byte. midi_init opens
// the devices and midi_reset then registers the ports, clears the card and sets the volume, so the
// ports exist only after an output has opened. midi_reset also reopens the devices when the
// settings no longer match them.
MidiCard midi_card;

namespace {

// One register of the card at its port in each layout; 0 where a layout
// has no such port.
struct MidiReadRow {
  uint16_t fmt401, fmt402;
  PortReadHandler handler;
};
struct MidiWriteRow {
  uint16_t fmt401, fmt402;
  PortWriteHandler handler;
};

// Port 0x4AB stands in four rows because the second layout has three copies of that register; with
// the first layout the same handler is just set four times.
constexpr MidiReadRow MIDI_READ_ROWS[] = {
    {0x04A9, 0x0E51, midi_read_port_04a9},  // UART status
    {0x04AA, 0x0E52, midi_read_port_04aa},  // received data
    {0x04AB, 0x0E53, midi_read_port_04ab},  // receive status
    {0x04AB, 0x0E5B, midi_read_port_04ab},  // receive status copies
    {0x04AB, 0x0E63, midi_read_port_04ab},
    {0x04AB, 0x0E6B, midi_read_port_04ab},
    {0x04A0, 0x0E70, midi_read_port_04a0},  // control low
    {0x04A1, 0x0E71, midi_read_port_04a1},  // control high
    {0x04A3, 0x0E73, midi_read_port_04a3},  // timer status
    {0x04A4, 0x0E74, io_read_ff},           // timer count
};

constexpr MidiWriteRow MIDI_WRITE_ROWS[] = {
    {0x04A8, 0x0E50, midi_write_data},       // data
    {0x04AB, 0x0E53, midi_write_port_04ab},  // command
    {0x04AC, 0x0E54, midi_write_port_04ac},  // command 2
    {0x04A0, 0x0E70, midi_write_port_04a0},  // control low
    {0x04A1, 0x0E71, midi_write_port_04a1},  // control high
    {0x04A3, 0x0E73, midi_write_port_04a3},  // timer control
    {0x04A4, 0x0E74, midi_write_port_04a4},  // timer count
    {0x04A7, 0x0E77, midi_write_port_04a7},  // count sequence reset
};

constexpr char CHUNK[] = "MIDI";
constexpr uint8_t CHUNK_VERSION = 0;

// Kept apart from the mapper's -1, so that out_device + 1 gives 0 for the mapper and -1 for no
// output when midi_reset compares it with the setting.
constexpr int32_t OUT_NONE = -2;
constexpr uint32_t IRQ_TX = 4;
constexpr uint32_t IRQ_TIMER = 5;
constexpr double TX_INTERVAL = 64e-6;
constexpr double TIMER_START = 0.005;
constexpr double TIMER_TICK = 2.0114282649252166e-06;
constexpr uint32_t CONTROL_LOW = 0x00FF;
constexpr uint32_t CONTROL_MASK = 0xFFFF;
constexpr int HIGH_SHIFT = 8;
constexpr uint32_t RX_WAITING = 0xFE;
constexpr uint32_t RX_EMPTY = 0xFF;
constexpr uint32_t TIMER_FLAG = 0x01;
constexpr uint32_t FLAG2 = 0x02;
constexpr uint32_t COUNT_RESET_A = 0x00;
constexpr uint32_t COUNT_RESET_B = 0x30;
constexpr uint32_t UART_READY_A = 7;
constexpr uint32_t UART_READY_B = 4;
constexpr int UART_READ_WRAP = 300;
constexpr uint32_t RX_STATUS_EMPTY = 2;
constexpr uint32_t COMMAND_TX = 0x01;
constexpr int32_t FULL_PER_CENT = 100;
constexpr uint32_t VOLUME_HALF = 0xFFFF;
constexpr uint32_t IN_CLOSE_WAIT_MS = 10;

constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t QUARTER_FRAME = 0xF1;
constexpr uint8_t SONG_POSITION = 0xF2;
constexpr uint8_t SONG_SELECT = 0xF3;

// Bytes of a received message by its status: channel messages take three,
// program change and channel pressure two.
bool takes_three(uint8_t status) { return (status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF); }
bool takes_two(uint8_t status) { return status >= 0xC0 && status <= 0xDF; }

// A null out or in means that device is closed, and each use of a handle depends on that test.
struct Host {
  int32_t out_device = OUT_NONE;  // -1 the mapper
  int32_t in_device = 0;
  int out_count = 0, in_count = 0;
  MidiHostOut* out = nullptr;
  MidiHostIn* in = nullptr;
  bool in_started = false;
  // Two 16-bit volumes in one word, read when the output opens; set_volume scales from it and
  // midi_shutdown writes it back.
  uint32_t volume_found = 0xFFFFFFFF;
  // The output reads from this copy while it sends, as traffic.message is already taking the
  // guest's next bytes.
  uint8_t long_buffer[MIDI_BUFFER_BYTES];
  bool long_pending = false;
  bool in_init = false;
  // Set while midi_reset reopens the devices, so that midi_init does not call midi_reset again.
  bool in_reset = false;
};
Host host;

// The outgoing message and the bytes received for the guest.
struct Traffic {
  bool count_high_next = false;
  uint8_t message[MIDI_BUFFER_BYTES];
  MidiAssembly assembly{};
  uint8_t rx[MIDI_BUFFER_BYTES];
  // rx_waiting counts the bytes not yet read and rx_pos is the index of the next one; a new block
  // is taken only when rx_waiting is 0.
  uint32_t rx_waiting = 0, rx_pos = 0;
  int uart_reads = 0;
};
Traffic traffic;

// What the input callback fills on the backend's thread; the lock keeps a
// message from being lost or torn while the 1-ms tick moves it on.
struct InputBuffer {
  std::mutex mutex;
  uint8_t bytes[MIDI_BUFFER_BYTES];
  uint32_t fill = 0;
};
InputBuffer input;
// Copy of the control word's input bit for the callback, which runs on another thread and must not
// read midi_card.
std::atomic<bool> input_on{false};

// Scales each 16-bit half by itself, so the balance found on the host stays: with 0x80004000
// found, 50 per cent gives 0x40002000. The output must be open.
void set_volume(int32_t per_cent) {
  per_cent = settings_volume(per_cent);  // below 0 is silence, not full volume
  const auto half = [&](uint32_t found) { return mixer_share_of(per_cent, found); };
  midi_host_out_set_volume(host.out, half(host.volume_found & VOLUME_HALF) |
                                         half(host.volume_found >> 16) << 16);
}

// Blocks until the output has finished the last long message. Both send functions call it first,
// which keeps messages in order and long_buffer unchanged while it is being read.
void wait_long_message() {
  if (!host.long_pending) return;
  // The output sends on its own: give it the processor while it does.
  while (midi_host_out_long_done(host.out) == MIDI_HOST_ERR_STILL_PLAYING) host_sleep_ms(0);
  host.long_pending = false;
}

// The status goes in the lowest byte: 0x90, 0x3C, 0x40 are sent as 0x00403C90.
void send_short(uint8_t status, uint8_t data1, uint8_t data2) {
  wait_long_message();
  midi_host_out_short(host.out, status | data1 << 8 | data2 << 16);
}

// length must not exceed MIDI_BUFFER_BYTES; the same limit is given to midi_assemble, which
// gathers the bytes. The wait has to come before the copy, which overwrites the previous message.
void send_long(const uint8_t* bytes, uint32_t length) {
  wait_long_message();
  std::memcpy(host.long_buffer, bytes, length);
  // Only an accepted message is marked pending, as there is nothing to wait for after a refused
  // one.
  if (midi_host_out_long(host.out, host.long_buffer, length) == MIDI_HOST_OK) host.long_pending = true;
}

// Control changes from the ports and from a loaded state go through here, so that input_on stays
// in step with the input bit.
void set_control(uint32_t control) {
  midi_card.control = control & CONTROL_MASK;
  input_on = (midi_card.control & MIDI_CONTROL_INPUT) != 0;
}

// Sets input_on itself because it replaces the card without set_control. A half-gathered message
// and input the guest has not read are dropped.
void clear_card() {
  midi_card = MidiCard{};
  input_on = false;
  traffic = Traffic{};
  std::lock_guard<std::mutex> lock(input.mutex);
  input.fill = 0;
}

}  // namespace

void midi_init() {
  sched_register(SCHED_SLOT_MIDI_TX, midi_tx_event);
  sched_register(SCHED_SLOT_MIDI_TIMER, midi_timer_event);
  host.out_device = OUT_NONE;
  host.in_device = 0;
  host.out_count = midi_host_out_count();
  host.in_count = midi_host_in_count();
  host.out = nullptr;
  host.in = nullptr;
  host.in_started = host.long_pending = false;
  // The device counts are taken before this return, so the settings page can list devices while
  // MIDI is off.
  if (!settings.MIDIenable || host.out_count == 0) return;
  // 0 and below are the mapper too (and nothing is taken from the lowest).
  int32_t device = settings.MIDIdeviceA > 0 ? settings.MIDIdeviceA - 1 : MIDI_HOST_MAPPER;
  // Setting 1 is device 0; setting 3 with two outputs gives device 2, which does not exist, and
  // falls back to the mapper.
  if (device >= host.out_count) device = MIDI_HOST_MAPPER;
  if (midi_host_out_open(device, &host.out) != MIDI_HOST_OK) {
    host.out = nullptr;
    return;
  }
  host.out_device = device;
  host.long_pending = false;
  midi_host_out_reset(host.out);
  // Must be read before midi_reset sets the volume, or the program's own level would be taken for
  // the one found.
  midi_host_out_get_volume(host.out, &host.volume_found);
  if (settings.MIDIebaleIn) {
    int32_t in_device = settings.MIDIdeviceIn;
    if (in_device >= host.in_count || in_device < 0) in_device = 0;
    if (host.in_count > 0 && midi_host_in_open(in_device, midi_in_callback, &host.in) == MIDI_HOST_OK) {
      host.in_device = in_device;
      midi_host_in_reset(host.in);
    } else {
      host.in = nullptr;
    }
  }
  // Without the flag the two functions would call each other endlessly when a setting cannot be
  // met, such as output 3 of two: the mapper is opened instead and midi_reset sees a mismatch each
  // time.
  if (!host.in_reset) midi_reset();
}

// Compares the settings with what is open and reopens both devices on a difference, then brings
// card and host to their starting state. MIDIdeviceA counts from 1, so setting 2 matches
// out_device 1.
void midi_reset() {
  const bool out_open = host.out != nullptr, in_open = host.in != nullptr;
  if (static_cast<bool>(settings.MIDIenable) != out_open || static_cast<bool>(settings.MIDIebaleIn) != in_open ||
      settings.MIDIdeviceA != host.out_device + 1 || settings.MIDIdeviceIn != host.in_device) {
    host.in_reset = true;
    midi_shutdown();
    midi_init();
    host.in_reset = false;
  }
  // Has to follow the reopening, since the handlers depend on whether the output is open now.
  midi_register_ports();
  clear_card();
  if (host.out) {
    midi_host_out_reset(host.out);
    set_volume(settings.MIDIVolCtrl ? settings.MIDIVolValue : FULL_PER_CENT);
  }
  if (host.in) {
    // Input stays stopped until the guest writes port 0x4A0 with the input bit set.
    if (host.in_started) midi_host_in_stop(host.in);
    midi_host_in_reset(host.in);
    host.in_started = false;
  }
}

// The volume goes back before the close because it needs the open handle. Closed devices are
// skipped, so a second call does nothing to the host.
void midi_shutdown() {
  if (host.out) {
    set_volume(FULL_PER_CENT);
    midi_host_out_set_volume(host.out, host.volume_found);
    midi_host_out_reset(host.out);
    midi_host_out_close(host.out);
  }
  if (host.in) {
    if (host.in_started) midi_host_in_stop(host.in);
    midi_host_in_reset(host.in);
    host_sleep_ms(IN_CLOSE_WAIT_MS);
    midi_host_in_close(host.in);
  }
  host.out = nullptr;
  host.in = nullptr;
  host.in_started = host.long_pending = false;
  host.out_device = OUT_NONE;
  host.in_device = 0;
}

// Both layouts back to the bus's defaults, then, while the output is open,
// the chosen layout's handlers.
void midi_register_ports() {
  // Clearing both layouts first keeps the old layout's ports from answering after the card type
  // has changed.
  for (const MidiReadRow& row : MIDI_READ_ROWS) {
    io_set_read_handler(row.fmt401, nullptr);
    io_set_read_handler(row.fmt402, nullptr);
  }
  for (const MidiWriteRow& row : MIDI_WRITE_ROWS) {
    io_set_write_handler(row.fmt401, nullptr);
    io_set_write_handler(row.fmt402, nullptr);
  }
  if (!host.out) return;
  const bool fmt401 = settings.MIDIcardType == 0;
  for (const MidiReadRow& row : MIDI_READ_ROWS) io_set_read_handler(fmt401 ? row.fmt401 : row.fmt402, row.handler);
  for (const MidiWriteRow& row : MIDI_WRITE_ROWS)
    io_set_write_handler(fmt401 ? row.fmt401 : row.fmt402, row.handler);
}

bool midi_card_present() { return host.out != nullptr; }

// Arms itself again, so the interrupt repeats until a write to port 0x4A0 with bits 0 and 1 clear
// cancels the slot.
void midi_tx_event(int32_t) {
  pic_raise_irq(IRQ_TX);
  sched_arm(SCHED_SLOT_MIDI_TX, TX_INTERVAL, 0);
}

// Each expiry arms the next from the count as it is then, so a new count takes effect one period
// later: 1000 gives about 0.00201. Once the timer is off, the event ends without arming again.
void midi_timer_event(int32_t) {
  if (!midi_card.timer_on) return;
  midi_card.timer_flag = true;
  sched_arm(SCHED_SLOT_MIDI_TIMER, midi_card.timer_count * TIMER_TICK, 0);
  pic_raise_irq(IRQ_TIMER);
}

// Keeps only as many bytes as the status calls for; a status not named here, such as a real-time
// one, counts as one byte. System exclusive and quarter-frame messages are not passed on.
void midi_in_callback(uint32_t kind, uint32_t message) {
  if (kind != MIDI_HOST_IN_DATA || !input_on) return;
  const uint8_t status = static_cast<uint8_t>(message);
  if (status == SYSEX || status == QUARTER_FRAME) return;
  uint32_t length = 1;
  if (takes_three(status) || status == SONG_POSITION) length = 3;
  else if (takes_two(status) || status == SONG_SELECT) length = 2;
  std::lock_guard<std::mutex> lock(input.mutex);
  // A message that does not fit is dropped whole, so the guest never gets part of one. With 1020
  // bytes held, three more are taken; with 1021 they are not.
  if (input.fill + length >= MIDI_BUFFER_BYTES) return;
  for (uint32_t i = 0; i < length; ++i) input.bytes[input.fill++] = static_cast<uint8_t>(message >> (8 * i));
}

// A new block is taken only after the guest has read the last one, until which input gathers in
// the locked buffer. The interrupt is raised on every call while bytes wait, so the guest is
// reminded until it has read them all.
void midi_pump_input() {
  if (!(midi_card.control & MIDI_CONTROL_INPUT)) return;
  if (traffic.rx_waiting == 0) {
    std::lock_guard<std::mutex> lock(input.mutex);
    if (input.fill == 0) return;
    std::memcpy(traffic.rx, input.bytes, input.fill);
    traffic.rx_waiting = input.fill;
    traffic.rx_pos = 0;
    input.fill = 0;
  }
  midi_tx_event(0);
}

int midi_out_device_count() { return host.out_count; }
void midi_out_device_name(int index, std::string* name) { midi_host_out_name(index, name); }
int midi_in_device_count() { return host.in_count; }
void midi_in_device_name(int index, std::string* name) { midi_host_in_name(index, name); }

// The low byte shows the transmit interrupt bits inverted and the high byte the receive state:
// with control 0x0101 and a byte waiting, the result is 0xFEFE.
uint32_t midi_read_port_04a0(uint32_t, uint32_t) {
  uint32_t low = CONTROL_LOW & ~(midi_card.control & MIDI_CONTROL_TX_IRQ);
  return (traffic.rx_waiting ? RX_WAITING : RX_EMPTY) << HIGH_SHIFT | low;
}

uint32_t midi_read_port_04a1(uint32_t, uint32_t) { return traffic.rx_waiting ? RX_WAITING : RX_EMPTY; }

void midi_write_port_04a0(uint32_t, uint32_t value, uint32_t size) {
  if (value & MIDI_CONTROL_TX_IRQ)
    sched_arm(SCHED_SLOT_MIDI_TX, TX_INTERVAL, 0);
  else
    sched_cancel(SCHED_SLOT_MIDI_TX);
  // A byte write keeps the high half, which port 0x4A1 owns; a wider write replaces both halves.
  set_control(size == 1 ? (midi_card.control & ~CONTROL_LOW) | (value & CONTROL_LOW) : value);
  if (!host.in) return;
  // Testing in_started makes only a change of the input bit act on the device; repeated writes
  // with the same bit do not reset it and lose input.
  if ((midi_card.control & MIDI_CONTROL_INPUT) && !host.in_started) {
    midi_host_in_reset(host.in);
    midi_host_in_start(host.in);
    host.in_started = true;
  } else if (!(midi_card.control & MIDI_CONTROL_INPUT) && host.in_started) {
    midi_host_in_stop(host.in);
    midi_host_in_reset(host.in);
    host.in_started = false;
  }
}

// Only stored: input starts and stops with the following 0x4A0 write.
void midi_write_port_04a1(uint32_t, uint32_t value, uint32_t) {
  // The callback and the pump still follow the new input bit at once, through set_control.
  set_control((midi_card.control & CONTROL_LOW) | (value & CONTROL_LOW) << HIGH_SHIFT);
}

// Reading acknowledges: both flags are cleared, so each expiry is reported once.
uint32_t midi_read_port_04a3(uint32_t, uint32_t) {
  uint32_t value = (midi_card.timer_flag ? TIMER_FLAG : 0) | (midi_card.flag2 ? FLAG2 : 0);
  midi_card.timer_flag = midi_card.flag2 = false;
  return value;
}

// The first expiry comes after the fixed TIMER_START and later ones after the count. Switching off
// leaves the slot armed; midi_timer_event then ends the chain.
void midi_write_port_04a3(uint32_t, uint32_t value, uint32_t) {
  midi_card.timer_on = value & TIMER_FLAG;
  midi_card.flag2_on = value & FLAG2;
  if (midi_card.timer_on) sched_arm(SCHED_SLOT_MIDI_TIMER, TIMER_START, 0);
}

// The count arrives as two writes to one port, low byte first: 0x34 then 0x12 gives 0x1234.
// prev_count takes the old count at the low byte, before anything changes.
void midi_write_port_04a4(uint32_t, uint32_t value, uint32_t) {
  const int32_t byte = static_cast<int32_t>(value & CONTROL_LOW);
  if (traffic.count_high_next) {
    midi_card.timer_count = (midi_card.timer_count & static_cast<int32_t>(CONTROL_LOW)) | byte << HIGH_SHIFT;
  } else {
    midi_card.prev_count = midi_card.timer_count;
    midi_card.timer_count = (midi_card.timer_count & ~static_cast<int32_t>(CONTROL_LOW)) | byte;
  }
  traffic.count_high_next = !traffic.count_high_next;
}

// Makes the next count write a low byte again, whichever half was due.
void midi_write_port_04a7(uint32_t, uint32_t value, uint32_t) {
  if (value == COUNT_RESET_A || value == COUNT_RESET_B) traffic.count_high_next = false;
}

// Successive reads give 7, 4, 7 and so on, whatever the card is doing. The 301st read gives 7 and
// sets the counter back to 0, so the one after it gives 7 too.
uint32_t midi_read_port_04a9(uint32_t, uint32_t) {
  const uint32_t value = traffic.uart_reads % 2 ? UART_READY_B : UART_READY_A;
  if (++traffic.uart_reads > UART_READ_WRAP) traffic.uart_reads = 0;
  return value;
}

uint32_t midi_read_port_04aa(uint32_t, uint32_t) {
  // An empty buffer reads as 0 and rx_pos stays put; port 0x4AB tells this apart from a received
  // 0.
  if (traffic.rx_waiting == 0) return 0;
  --traffic.rx_waiting;
  return traffic.rx[traffic.rx_pos++];
}

uint32_t midi_read_port_04ab(uint32_t, uint32_t) { return traffic.rx_waiting ? 0 : RX_STATUS_EMPTY; }

// Arms the transmit interrupt only if a byte or a second command was written since the last
// accepted command and the guest has the interrupt enabled. Taking the command uses up both marks.
void midi_write_port_04ab(uint32_t, uint32_t value, uint32_t) {
  if (!(value & COMMAND_TX) || !(midi_card.data_written || midi_card.port_ac_written) ||
      !(midi_card.control & MIDI_CONTROL_TX_IRQ))
    return;
  midi_card.data_written = midi_card.port_ac_written = false;
  sched_arm(SCHED_SLOT_MIDI_TX, TX_INTERVAL, 0);
}

void midi_write_port_04ac(uint32_t, uint32_t, uint32_t) { midi_card.port_ac_written = true; }

// Bytes gather into messages by the MIDI rules; a system exclusive goes out
// as a long message, everything else as a short one.
void midi_write_data(uint32_t, uint32_t value, uint32_t) {
  midi_card.data_written = true;
  const uint8_t b = static_cast<uint8_t>(value);
  MidiAssembly& m = traffic.assembly;
  const uint8_t* bytes = traffic.message;
  // A byte reported as standing alone is sent at once and leaves the gathered count as it is; only
  // a whole message sets it back to 0.
  switch (midi_assemble(m, traffic.message, b, 0, MIDI_BUFFER_BYTES)) {
    case MidiTaken::PART:
    case MidiTaken::DROPPED: break;
    case MidiTaken::ALONE: send_short(b, 0, 0); break;
    case MidiTaken::WHOLE:
      if (bytes[0] == SYSEX)
        send_long(bytes, m.count);
      else
        send_short(bytes[0], m.count > 1 ? bytes[1] : 0, m.count > 2 ? bytes[2] : 0);
      m.count = 0;
      break;
  }
}

// The fields and the zero padding add up to MIDI_STATE_SIZE, 28 bytes, and midi_load_state reads
// them in the same order. Gathered and received bytes are not saved.
int midi_save_state() {
  StateWriter w;
  w.u32(midi_card.control);
  w.u8(midi_card.timer_on);
  w.u8(midi_card.flag2_on);
  w.u8(midi_card.timer_flag);
  w.u8(midi_card.flag2);
  w.i32(midi_card.timer_count);
  w.zeros(4);
  w.i32(midi_card.prev_count);
  w.zeros(4);
  w.u8(midi_card.data_written);
  w.u8(midi_card.port_ac_written);
  w.zeros(2);
  return w.write_chunk(CHUNK, CHUNK_VERSION);
}

int midi_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(CHUNK, MIDI_STATE_SIZE, CHUNK_VERSION, &record);
  // A checking pass stops here, before the running card is touched.
  if (result != STATE_OK || state_checking()) return result;
  traffic.assembly.count = 0;
  traffic.count_high_next = false;
  StateReader r(record);
  // Fields are masked to their valid range, counts to 16 bits and flags to bit 0, so a damaged
  // record cannot put the card in a state the ports could not.
  set_control(r.u32());
  midi_card.timer_on = r.u8() & 1;
  midi_card.flag2_on = r.u8() & 1;
  midi_card.timer_flag = r.u8() & 1;
  midi_card.flag2 = r.u8() & 1;
  midi_card.timer_count = static_cast<int32_t>(r.u32() & CONTROL_MASK);
  r.skip(4);
  midi_card.prev_count = static_cast<int32_t>(r.u32() & CONTROL_MASK);
  r.skip(4);
  midi_card.data_written = r.u8() & 1;
  midi_card.port_ac_written = r.u8() & 1;
  return STATE_OK;
}
