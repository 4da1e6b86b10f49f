// The MIDI interface: the guest's MIDI card, whose ports turn the bytes the
// guest sends into messages on the host's MIDI output, hand the host's MIDI
// input to the guest, and give a transmit-ready interrupt (IRQ 4) and an
// interval timer (IRQ 5). Two port layouts, "FMT-401" and "FMT-402/403".
#pragma once

#include <cstdint>
#include <string>

// The card state, the "MIDI" chunk's fields.
struct MidiCard {
  uint32_t control;  // bits 0-7 port 0x4A0, bits 8-15 port 0x4A1
  bool timer_on, flag2_on, timer_flag, flag2;
  int32_t timer_count;
  int32_t prev_count;
  bool data_written, port_ac_written;
};
extern MidiCard midi_card;

constexpr uint32_t MIDI_CONTROL_TX_IRQ = 0x0003;  // bit 0 or 1: the transmit interrupt
constexpr uint32_t MIDI_CONTROL_INPUT = 0x0100;   // bit 8: MIDI input on
constexpr uint32_t MIDI_BUFFER_BYTES = 1024;

void midi_init();
void midi_reset();
void midi_shutdown();
void midi_register_ports();
// Every millisecond: hands waiting input to the guest.
void midi_pump_input();
// The host input's callback (any thread).
void midi_in_callback(uint32_t kind, uint32_t message);
// Scheduler slots 14 and 15.
void midi_tx_event(int32_t argument);
void midi_timer_event(int32_t argument);
// True while the host output is open (the card exists).
bool midi_card_present();

// For the settings page; a name is empty beyond the count.
int midi_out_device_count();
void midi_out_device_name(int index, std::string* name);
int midi_in_device_count();
void midi_in_device_name(int index, std::string* name);

uint32_t midi_read_port_04a0(uint32_t port, uint32_t size);
uint32_t midi_read_port_04a1(uint32_t port, uint32_t size);
void midi_write_port_04a0(uint32_t port, uint32_t value, uint32_t size);
void midi_write_port_04a1(uint32_t port, uint32_t value, uint32_t size);
uint32_t midi_read_port_04a3(uint32_t port, uint32_t size);
void midi_write_port_04a3(uint32_t port, uint32_t value, uint32_t size);
void midi_write_port_04a4(uint32_t port, uint32_t value, uint32_t size);
void midi_write_port_04a7(uint32_t port, uint32_t value, uint32_t size);
uint32_t midi_read_port_04a9(uint32_t port, uint32_t size);
uint32_t midi_read_port_04aa(uint32_t port, uint32_t size);
uint32_t midi_read_port_04ab(uint32_t port, uint32_t size);
void midi_write_port_04ab(uint32_t port, uint32_t value, uint32_t size);
void midi_write_port_04ac(uint32_t port, uint32_t value, uint32_t size);
void midi_write_data(uint32_t port, uint32_t value, uint32_t size);

// Chunk "MIDI", version 0, 28 bytes.
constexpr uint32_t MIDI_STATE_SIZE = 28;
int midi_save_state();
int midi_load_state();
