// The host's mixer lines: mixer devices, each with destination lines whose
// source connections carry controls (a volume control holds one value per
// channel, 0 to 0xFFFF).
//
// Linux has no such lines: the real backend lists no mixer. Headless: fake
// mixers scripted by tests, with every set recorded.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t MIXER_SOURCE_COMPACT_DISC = 0x1005;
constexpr uint32_t MIXER_SOURCE_WAVE_OUT = 0x1008;
constexpr uint32_t MIXER_CONTROL_VOLUME = 0x50030001;

struct MixerHostControl {
  uint32_t id;
  uint32_t type;
  std::vector<uint32_t> values;  // one per channel
  bool readable = true;
};

struct MixerHostLine {
  uint32_t line_id;
  uint32_t component;
  uint32_t channels;
  bool is_source;
  std::vector<MixerHostControl> controls;
};

struct MixerHostMixer {
  bool opens = true;
  std::vector<std::vector<MixerHostLine>> destinations;  // the source connections of each
};

int mixer_host_count();
// False when the mixer does not open; else its destinations' sources.
bool mixer_host_lines(int device, std::vector<std::vector<MixerHostLine>>* destinations);
// The current values of a control, channels of them; false when unreadable.
bool mixer_host_get(int device, uint32_t control_id, uint32_t channels, std::vector<uint32_t>* values);
bool mixer_host_set(int device, uint32_t control_id, const std::vector<uint32_t>& values);

// Headless controls.
void mixer_headless_set_mixers(const std::vector<MixerHostMixer>& mixers);
struct MixerHostSet {
  int device;
  uint32_t control_id;
  std::vector<uint32_t> values;
  bool operator==(const MixerHostSet&) const = default;
};
std::vector<MixerHostSet> mixer_headless_sets();
void mixer_headless_reset();
