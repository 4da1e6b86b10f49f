// Byte streams a guest sends and the messages the host's MIDI output must
// get from them: the same on every path that gathers MIDI bytes into
// messages (the machine's MIDI card, the add-on's MPU-401 in UART mode and
// its RS-MIDI). Each stream starts on a fresh path, with no running status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace midi_cases {

using Bytes = std::vector<uint8_t>;

struct Case {
  const char* name;
  Bytes sent;
  std::vector<Bytes> played;
};

// Longer than every path's system exclusive buffer.
constexpr size_t OVERLONG = 4100;

inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes fill(size_t length) { return Bytes(length, 0x11); }

inline const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"running status", {0x90, 0x3C, 0x40, 0x3E, 0x40}, {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
      {"channel pressure sets the running status",
       {0xD0, 0x10, 0x20, 0x30},
       {{0xD0, 0x10}, {0xD0, 0x20}, {0xD0, 0x30}}},
      {"program change sets the running status",
       {0x90, 0x3C, 0x40, 0xC0, 0x05, 0x3E, 0x40},
       {{0x90, 0x3C, 0x40}, {0xC0, 0x05}, {0xC0, 0x3E}, {0xC0, 0x40}}},
      {"data bytes with no status are dropped", {0x3C, 0x40}, {}},
      {"a system exclusive cancels the running status",
       {0x90, 0x3C, 0x40, 0xF0, 0x41, 0xF7, 0x3E, 0x40},
       {{0x90, 0x3C, 0x40}, {0xF0, 0x41, 0xF7}}},
      {"an empty system exclusive", {0xF0, 0xF7}, {{0xF0, 0xF7}}},
      {"song position", {0xF2, 0x10, 0x20}, {{0xF2, 0x10, 0x20}}},
      {"system common goes out and cancels the running status",
       {0x90, 0x3C, 0x40, 0xF3, 0x05, 0x3E, 0x40, 0xF6, 0x3E, 0x40},
       {{0x90, 0x3C, 0x40}, {0xF3, 0x05}, {0xF6}}},
      {"F1 7E is a quarter frame, not a system exclusive",
       {0xF1, 0x7E, 0x01, 0xF7, 0xF1, 0x21},
       {{0xF1, 0x7E}, {0xF1, 0x21}}},
      {"undefined F4", {0xF4}, {}},
      {"undefined F4 and F5 drop the data after them",
       {0x90, 0x3C, 0x40, 0xF4, 0x3E, 0x40, 0xF5, 0x41},
       {{0x90, 0x3C, 0x40}}},
      {"undefined F9 and FD are dropped inside a message",
       {0x90, 0x3C, 0xF9, 0x40, 0xFD, 0xF9, 0x3E, 0x40},
       {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
      {"a lone F7 is dropped and ends the message under way", {0x90, 0x40, 0xF7, 0x3C, 0x00}, {}},
      {"a clock inside a note-on",
       {0x90, 0x40, 0xF8, 0x50, 0x80, 0x3C, 0x00},
       {{0xF8}, {0x90, 0x40, 0x50}, {0x80, 0x3C, 0x00}}},
      {"active sensing inside a note-on",
       {0x90, 0x40, 0xFE, 0x50, 0x80, 0x3C, 0x00},
       {{0xFE}, {0x90, 0x40, 0x50}, {0x80, 0x3C, 0x00}}},
      {"real time inside a program change", {0xC2, 0xF8, 0x07}, {{0xF8}, {0xC2, 0x07}}},
      {"running status goes on across real-time bytes",
       {0x90, 0x3C, 0x40, 0xF8, 0x3E, 0xFA, 0x40},
       {{0x90, 0x3C, 0x40}, {0xF8}, {0xFA}, {0x90, 0x3E, 0x40}}},
      {"a clock inside a system exclusive",
       {0xF0, 0x7E, 0x7F, 0xF8, 0x09, 0x01, 0xF7},
       {{0xF8}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}},
      {"a status byte cuts a note-on short",
       {0x90, 0x40, 0x80, 0x3C, 0x00, 0xC1, 0xB1, 0x07, 0x64},
       {{0x80, 0x3C, 0x00}, {0xB1, 0x07, 0x64}}},
      {"a status byte ends a system exclusive unsent",
       {0xF0, 0x43, 0x10, 0xB0, 0x07, 0x64, 0xF7},
       {{0xB0, 0x07, 0x64}}},
      {"a system exclusive longer than the buffer is dropped to its end",
       joined({{0x90, 0x3C, 0x40, 0xF0}, fill(OVERLONG), {0xF7, 0x80, 0x3C, 0x00}}),
       {{0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x00}}},
      {"a status byte ends an overlong system exclusive",
       joined({{0xF0}, fill(OVERLONG), {0x80, 0x3C, 0x00, 0x3E, 0x00}}),
       {{0x80, 0x3C, 0x00}, {0x80, 0x3E, 0x00}}},
      {"a clock inside an overlong system exclusive goes out alone",
       joined({{0xF0}, fill(OVERLONG), {0xF8, 0x11, 0xF7, 0x3C, 0x00}}),
       {{0xF8}}},
  };
  return all;
}

// System exclusives of these lengths, F0h and F7h included, sent between a
// note-on and a note-off: each path takes them whole or drops them by its
// own buffer (the MIDI card 1024 bytes, the MPU-401 1000, RS-MIDI 4000).
struct LongCase {
  size_t length;
  bool card, mpu, rs_midi;  // goes out whole on that path
};

inline const std::vector<LongCase>& long_cases() {
  static const std::vector<LongCase> all = {
      {1016, true, false, true},
      {1017, true, false, true},
      {2000, false, false, true},
      {4000, false, false, true},
  };
  return all;
}

inline const Bytes NOTE_ON = {0x90, 0x3C, 0x40};
inline const Bytes NOTE_OFF = {0x80, 0x3C, 0x00};

inline Bytes long_sysex(size_t length) { return joined({{0xF0}, fill(length - 2), {0xF7}}); }

inline Bytes around_notes(const Bytes& sysex) { return joined({NOTE_ON, sysex, NOTE_OFF}); }

// What went out with everything between the first message and the last
// put together: a message the output took in parts reads as one.
inline std::vector<Bytes> between_joined(const std::vector<Bytes>& sent) {
  if (sent.size() < 3) return sent;
  Bytes middle;
  for (size_t i = 1; i + 1 < sent.size(); ++i) middle.insert(middle.end(), sent[i].begin(), sent[i].end());
  return {sent.front(), middle, sent.back()};
}

// What the output must get: the notes, and the system exclusive between
// them when the path takes it.
inline std::vector<Bytes> long_played(const Bytes& sysex, bool whole) {
  if (whole) return {NOTE_ON, sysex, NOTE_OFF};
  return {NOTE_ON, NOTE_OFF};
}

}  // namespace midi_cases
