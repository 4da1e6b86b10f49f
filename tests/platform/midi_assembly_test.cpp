#include "platform/midi_assembly.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/midi_cases.h"

namespace midi_assembly_test {
namespace {

using midi_cases::Bytes;

constexpr uint32_t LIMIT = 8;

// What a path sends for a stream: each whole or lone message, with the
// time it carries; the byte at index i comes at time 100 + i.
struct Sent {
  Bytes bytes;
  uint32_t time;
  bool operator==(const Sent&) const = default;
};

std::vector<Sent> run(MidiAssembly& m, std::vector<uint8_t>& buffer, const Bytes& stream) {
  std::vector<Sent> sent;
  for (size_t i = 0; i < stream.size(); ++i) {
    const uint32_t now = 100 + static_cast<uint32_t>(i);
    switch (midi_assemble(m, buffer, stream[i], now, LIMIT)) {
      case MidiTaken::PART:
      case MidiTaken::DROPPED: break;
      case MidiTaken::ALONE: sent.push_back({{stream[i]}, now}); break;
      case MidiTaken::WHOLE:
        sent.push_back({Bytes(buffer.begin(), buffer.begin() + m.count), m.time});
        m.count = 0;
        break;
    }
  }
  return sent;
}

void PrintTo(const Sent& s, std::ostream* out) { *out << testing::PrintToString(s.bytes) << " @" << s.time; }

// A system exclusive of the limit, its F7h included, goes out whole with
// the time of its F0h; one byte longer is dropped to its end, and the
// messages round it keep their own times.
TEST(MidiAssembly, SystemExclusiveUpToTheLimit) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Sent> sent;
  };
  const Bytes longest = midi_cases::joined({{0xF0}, midi_cases::fill(LIMIT - 2), {0xF7}});
  const Case cases[] = {
      {"the limit", midi_cases::joined({{0x90, 0x3C, 0x40}, longest}), {{{0x90, 0x3C, 0x40}, 100}, {longest, 103}}},
      {"one byte over",
       midi_cases::joined({{0xF0}, midi_cases::fill(LIMIT - 1), {0xF7, 0x80, 0x3C, 0x00}}),
       {{{0x80, 0x3C, 0x00}, 100 + LIMIT + 1}}},
      {"a clock past the limit",
       midi_cases::joined({{0xF0}, midi_cases::fill(LIMIT + 5), {0xF8, 0x11, 0xF7}}),
       {{{0xF8}, 100 + LIMIT + 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiAssembly m{};
    std::vector<uint8_t> buffer(LIMIT);
    EXPECT_EQ(run(m, buffer, c.stream), c.sent);
  }
}

// A state loaded from a file may hold a count at or past its need, or a
// running status that is no channel status: the bytes after it start
// messages of their own and never run past the buffer.
TEST(MidiAssembly, ALoadedStateNeverRunsPastTheBuffer) {
  struct Case {
    const char* name;
    MidiAssembly m;
    uint8_t first;
    Bytes stream;
    std::vector<Sent> sent;
  };
  const Case cases[] = {
      {"a count past its need", {LIMIT, 3, 0x90, 7}, 0x90, {0x3C, 0x40}, {{{0x90, 0x3C, 0x40}, 100}}},
      {"a system exclusive past the limit",
       {LIMIT + 3, LIMIT, 0x90, 7},
       0xF0,
       {0x3C, 0xF7, 0x3C, 0x40},
       {{{0x90, 0x3C, 0x40}, 102}}},
      {"a system running status", {0, 0, 0xF2, 7}, 0, {0x3C, 0x40, 0x41}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiAssembly m = c.m;
    std::vector<uint8_t> buffer(LIMIT);
    buffer[0] = c.first;
    EXPECT_EQ(run(m, buffer, c.stream), c.sent);
    EXPECT_LE(m.count, LIMIT);
  }
}

}  // namespace
}  // namespace midi_assembly_test
