// MIDI through the host: the lists of output and input devices, an output
// (a device or the mapper) that takes short and long messages and has a
// volume, and an input that hands each received message to a callback on a
// thread of the backend.
//
// Two backends. Headless: settable device lists (one output and one input
// by default); every reset, message and volume goes to the headless log (a
// sent message as "midi<TAB>out<TAB>HEX BYTES"); tests inject input, open
// failures and a long message that stays "still playing" for n polls.
// Real: the ALSA sequencer. Its outputs are the ports that take subscribed
// writes (the mapper is the first), its inputs the ports that can be read
// from; bytes pass through ALSA's MIDI event coder. The sequencer has no
// volume: it is kept and changes nothing. Without a sequencer (no
// /dev/snd/seq) no device is listed.
//
// Thread safety: calls come from the emulation and GUI threads; the
// callback comes on a backend thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int MIDI_HOST_OK = 0;
constexpr int MIDI_HOST_ERR_FAILED = 1;
constexpr int MIDI_HOST_ERR_STILL_PLAYING = 2;  // a long message is still being sent

constexpr int MIDI_HOST_MAPPER = -1;
constexpr uint32_t MIDI_HOST_IN_DATA = 0x3C3;  // a short message arrived

struct MidiHostOut;  // opaque
struct MidiHostIn;   // opaque

int midi_host_out_count();
// False for an index beyond the count.
bool midi_host_out_name(int index, std::string* name);
int midi_host_in_count();
bool midi_host_in_name(int index, std::string* name);

// device: an index, or MIDI_HOST_MAPPER.
int midi_host_out_open(int device, MidiHostOut** out);
int midi_host_out_close(MidiHostOut* out);
int midi_host_out_reset(MidiHostOut* out);
// Status in bits 0-7, data bytes in bits 8-15 and 16-23.
int midi_host_out_short(MidiHostOut* out, uint32_t message);
// Starts sending bytes (copied); midi_host_out_long_done answers
// MIDI_HOST_ERR_STILL_PLAYING until they are sent. A system exclusive may
// go in several: bytes that start with a data byte go on with the one the
// long message before them left unfinished.
int midi_host_out_long(MidiHostOut* out, const uint8_t* bytes, uint32_t length);
int midi_host_out_long_done(MidiHostOut* out);
// Left volume in the low 16 bits, right in the high.
int midi_host_out_get_volume(MidiHostOut* out, uint32_t* volume);
int midi_host_out_set_volume(MidiHostOut* out, uint32_t volume);

// callback(kind, message, user): kind MIDI_HOST_IN_DATA with a packed short
// message, on a backend thread, between start and stop.
using MidiHostInCallback = void (*)(uint32_t kind, uint32_t message);
int midi_host_in_open(int device, MidiHostInCallback callback, MidiHostIn** in);
int midi_host_in_close(MidiHostIn* in);
int midi_host_in_start(MidiHostIn* in);
int midi_host_in_stop(MidiHostIn* in);
int midi_host_in_reset(MidiHostIn* in);

// ---------------------------------------------------------------------------
// Backend choice and headless controls.

// The real backend for the sdl backend, else headless; tests choose.
void midi_host_use_real(bool real);
bool midi_host_is_real();

void midi_headless_set_devices(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);
struct MidiHeadlessFaults {
  bool fail_out_open = false;
  bool fail_in_open = false;
  int still_playing_polls = 0;  // polls of each long message that answer "still playing"
};
void midi_headless_set_faults(const MidiHeadlessFaults& faults);
// Delivers a message to the open, started input on a thread of its own and
// waits for the callback to return; false when no input is started.
bool midi_headless_inject(uint32_t message);
// What the output received, each message as its bytes.
std::vector<std::vector<uint8_t>> midi_headless_sent();
// The last volume set (0xFFFFFFFF while none).
uint32_t midi_headless_volume();
// Back to one output and one input, no faults and nothing kept.
void midi_headless_reset();
