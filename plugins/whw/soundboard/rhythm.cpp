/*
 * Loads six WAV samples into the chip's rhythm voices and plays them from register writes. Loading
 * ends by deriving each voice's step from chip.rate, so the output rate must be set first, and a
 * failure at any point unloads the whole set. Key writes rewind voices, level writes store
 * attenuations, and the mixer sums these into a gain from opna_level_table, which must be built by
 * then. Positions live in the voices, so playback carries on from one mix call to the next.
 */
#include "plugins/whw/soundboard/rhythm.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/bytes.h"
#include "platform/file.h"
#include "plugins/whw/soundboard/opna_chip.h"

namespace {

constexpr uint64_t FORMAT_SIZE_AT = 16;
constexpr uint64_t FORMAT_BODY_AT = 20;
// Counted from offset 16, this ends at byte 40, so a shorter file is refused.
constexpr uint32_t FORMAT_READ_BYTES = 24;
constexpr uint32_t MIN_FORMAT_SIZE = 16;
constexpr uint32_t CHUNK_HEADER_BYTES = 8;
constexpr uint16_t FORMAT_PCM = 1;
constexpr int MIN_ATTENUATION = -31;
constexpr int MAX_ATTENUATION = 127;
constexpr uint8_t PAN_LEFT = 0x02;
constexpr uint8_t PAN_RIGHT = 0x01;
constexpr uint8_t KEY_BITS = 0x3F;  // one per voice
constexpr uint8_t TOTAL_LEVEL_MASK = 63;
constexpr uint8_t VOICE_LEVEL_MASK = 31;


// A sample file open for reading, shared with other readers. Every read
// must stay inside the file: a header or body past its end fails the load.
class opna_file_class {
 public:
  explicit opna_file_class(const std::string& path)
      : fd_(host_file_open(path, HostFileOpen::RegularRead)), name_(std::filesystem::path(path).filename().string()) {
    // A negative size counts as 0, which makes read_at refuse every non-empty read.
    if (fd_ != HOST_FILE_NONE) size_ = static_cast<uint64_t>(std::max<int64_t>(host_file_size(fd_), 0));
  }
  ~opna_file_class() { host_file_close(fd_); }
  // A copy would close the same descriptor a second time.
  opna_file_class(const opna_file_class&) = delete;
  opna_file_class& operator=(const opna_file_class&) = delete;

  bool is_open() const { return fd_ != HOST_FILE_NONE; }
  uint64_t size() const { return size_; }
  const std::string& name() const { return name_; }
  // Exactly size bytes at offset, or false.
  bool read_at(uint64_t offset, void* buffer, uint64_t size) {
    // Subtracting after the first test avoids offset + size, which could wrap for a huge offset.
    if (offset > size_ || size > size_ - offset) return false;
    return host_file_seek(fd_, static_cast<int64_t>(offset)) &&
           host_file_read(fd_, buffer, static_cast<size_t>(size)) == static_cast<int64_t>(size);
  }

 private:
  int fd_;
  std::string name_;
  uint64_t size_ = 0;
};

bool load_from(opna_file_class& file, RhythmVoice& voice) {
  uint8_t format[FORMAT_READ_BYTES];
  if (!file.read_at(FORMAT_SIZE_AT, format, sizeof format)) return false;
  uint32_t format_size = le_get32(format);
  uint16_t tag = le_get16(format + 4);
  uint16_t channels = le_get16(format + 6);
  uint32_t sample_rate = le_get32(format + 8);
  if (format_size < MIN_FORMAT_SIZE || tag != FORMAT_PCM || channels != 1) return false;
  // The chunks after the format chunk, up to "data".
  uint64_t at = FORMAT_BODY_AT + format_size;
  uint32_t data_size = 0;
  // With a 16-byte format body the search starts at offset 36. Each pass advances at least 8 bytes
  // in 64-bit arithmetic, so even zero-length chunks lead to "data" or to a failed read at the
  // file's end.
  for (;;) {
    uint8_t header[CHUNK_HEADER_BYTES];
    if (!file.read_at(at, header, sizeof header)) return false;
    at += CHUNK_HEADER_BYTES;
    uint32_t length = le_get32(header + 4);
    if (std::memcmp(header, "data", 4) == 0) {
      data_size = length;
      break;
    }
    at += length;
    if (at > file.size()) return false;
  }
  uint32_t samples = data_size / 2;
  // Tested before anything is allocated. Fewer than 2^20 samples also keeps the count shifted by
  // 10 below 2^30, within the 32-bit size and position.
  if (samples >= RHYTHM_MAX_SAMPLES || at + data_size > file.size()) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(samples) * 2);
  if (!file.read_at(at, bytes.data(), bytes.size())) return false;
  voice.sample.resize(samples);
  for (uint32_t i = 0; i < samples; ++i) voice.sample[i] = static_cast<int16_t>(le_get16(&bytes[2 * i]));
  voice.sample_rate = sample_rate;
  // Starting at the end leaves a loaded voice silent until a key write sets its position to 0.
  voice.size = voice.position = samples << RHYTHM_POSITION_SHIFT;
  voice.file = file.name();
  return true;
}

// Every voice empty and silent: the rhythm plays all six samples or none.
void unload(OpnaChip& chip) {
  for (RhythmVoice& voice : chip.rhythm) {
    voice.sample.clear();
    voice.sample.shrink_to_fit();
    voice.file.clear();
    voice.size = 0;
    voice.position = RHYTHM_NOT_LOADED;
  }
}

}  // namespace

bool opna_load_rhythm(OpnaChip& chip, const std::string& folder) {
  // Cleared first, so a failed load with no file name here means a file was absent or malformed,
  // not refused for its rate.
  chip.rhythm_refusal = {};
  for (RhythmVoice& voice : chip.rhythm) voice.position = RHYTHM_NOT_LOADED;
  bool loaded = true;
  for (int i = 0; i < RHYTHM_VOICES && loaded; ++i) {
    RhythmVoice& voice = chip.rhythm[i];
    opna_file_class file(host_file_find(folder, RHYTHM_FILE_NAMES[i]));
    if (file.is_open()) {
      voice.sample.clear();
      loaded = load_from(file, voice);
      continue;
    }
    // Only the rim shot has a second name, and it is tried only when the first does not open; a
    // first file that opens but is malformed fails the load.
    if (i != RHYTHM_VOICES - 1) {
      loaded = false;
      continue;
    }
    opna_file_class alternate(host_file_find(folder, RHYTHM_RIM_ALTERNATE_NAME));
    voice.sample.clear();
    loaded = alternate.is_open() && load_from(alternate, voice);
  }
  if (loaded) return opna_rhythm_set_rate(chip, chip.rate);
  unload(chip);
  return false;
}

bool opna_rhythm_set_rate(OpnaChip& chip, uint32_t rate) {
  // Steps are gathered here and stored only once all have passed. At 48000 Hz output, a 44100 Hz
  // sample gets 44100 * 1024 / 48000 = 940.
  uint32_t steps[RHYTHM_VOICES] = {};
  for (int i = 0; i < RHYTHM_VOICES; ++i) {
    const RhythmVoice& voice = chip.rhythm[i];
    if (voice.sample.empty()) continue;
    // Widened: a fast sample's rate times 1024 passes 32 bits. A step of 0
    // would never reach the sample's end, one past 32 bits cannot be held.
    const uint64_t step = rate ? uint64_t{voice.sample_rate} * (1u << RHYTHM_POSITION_SHIFT) / rate : 0;
    if (step == 0 || step > UINT32_MAX) {
      // Copied before unload, which clears the voice's file name.
      chip.rhythm_refusal = {voice.file, voice.sample_rate};
      unload(chip);
      return false;
    }
    steps[i] = static_cast<uint32_t>(step);
  }
  for (int i = 0; i < RHYTHM_VOICES; ++i) chip.rhythm[i].step = steps[i];
  return true;
}

void opna_rhythm_write(OpnaChip& chip, uint32_t address, uint8_t data) {
  if (address == OPNA_REG_RHYTHM_KEY) {
    if (data & OPNA_RHYTHM_DUMP) {
      // A dump clears the keys whose bits are set and leaves the others sounding; positions are
      // not touched.
      chip.rhythm_key &= static_cast<uint8_t>(~data);
      return;
    }
    chip.rhythm_key |= data & KEY_BITS;
    for (int i = 0; i < RHYTHM_VOICES; ++i)
      if (data & (1u << i)) chip.rhythm[i].position = 0;
  } else if (address == OPNA_REG_RHYTHM_TOTAL) {
    // The register rises with loudness but the field holds attenuation: 0x30 is stored as 15, 0x3F
    // as 0.
    chip.rhythm_total_level = ~data & TOTAL_LEVEL_MASK;
  } else {
    RhythmVoice& voice = chip.rhythm[address & 7];
    voice.pan = (data >> 6) & 3;
    voice.level = ~data & VOICE_LEVEL_MASK;
  }
}

void opna_rhythm_mix(OpnaChip& chip, int32_t* buffer, int frames) {
  // Voices load all together or not at all, so the first one's sample answers for the set.
  if (chip.rhythm_total_volume >= OPNA_RHYTHM_SILENT || chip.rhythm[0].sample.empty() || !chip.rhythm_key) return;
  for (int i = 0; i < RHYTHM_VOICES; ++i) {
    if (!(chip.rhythm_key & (1u << i))) continue;
    RhythmVoice& voice = chip.rhythm[i];
    // The clamp keeps a + 32 within 1 to 159, inside the 160-entry table.
    int a = std::clamp(chip.rhythm_total_level + chip.rhythm_total_volume + voice.level + voice.volume,
                       MIN_ATTENUATION, MAX_ATTENUATION);
    // Attenuation 0 gives 65535 >> 4 = 4095, just under unity after the >> 12 below. At -31 the
    // gain is still under 65536, so its product with a 16-bit sample fits 32 bits.
    int32_t gain = opna_level_table[a + 32] >> 4;
    bool muted = chip.rhythm_mask & (1u << i);
    // All ones or zero, ANDed with each sample in place of a branch. A muted voice still advances,
    // so unmuting picks it up where it would have been.
    int32_t left = !muted && (voice.pan & PAN_LEFT) ? -1 : 0;
    int32_t right = !muted && (voice.pan & PAN_RIGHT) ? -1 : 0;
    const int16_t* sample = voice.sample.data();
    uint32_t position = voice.position;
    const uint32_t size = voice.size, step = voice.step;
    for (int n = 0; n < frames && position < size; ++n) {
      int32_t s = (sample[position >> RHYTHM_POSITION_SHIFT] * gain) >> 12;
      position += step;
      buffer[2 * n] += s & left;
      buffer[2 * n + 1] += s & right;
    }
    // A finished voice keeps its key bit but stays silent, its position at or past size, until it
    // is keyed again.
    voice.position = position;
  }
}

// Held to -40..+20 half-dB before it is multiplied: one unit is 0.75 dB.
int rhythm_volume(int db) { return -(std::clamp(db, OPNA_MIN_VOLUME, OPNA_MAX_VOLUME) * 2 / 3); }

// The setting becomes an attenuation, so boosts turn negative: +20 gives -13 and -40 gives 26.
void opna_set_rhythm_volume(OpnaChip& chip, int db) { chip.rhythm_total_volume = rhythm_volume(db); }

void opna_set_rhythm_voice_volume(OpnaChip& chip, int voice, int db) {
  if (voice < 0 || voice >= RHYTHM_VOICES) return;
  chip.rhythm[voice].volume = rhythm_volume(db);
}
