#include "platform/cd_audio_file.h"

#ifdef RYT_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int CD_SAMPLE_RATE = 44100;
constexpr int PAIR_BYTES = 4;
// How far before the header's end the decoder's own end is looked for
// first; each miss looks twice as far back.
constexpr int64_t END_SEARCH_PAIRS = CD_SAMPLE_RATE;
// Pairs decoded at a time while the end is looked for.
constexpr int COUNT_CHUNK = 4096;

}  // namespace

#ifdef RYT_HAVE_SNDFILE

struct CdAudioFile::Decoder {
  explicit Decoder(SNDFILE* f) : file(f) {}
  ~Decoder() { sf_close(file); }
  bool seek(int64_t pair) { return sf_seek(file, pair, SEEK_SET) == pair; }
  // The decoder's samples are taken as floats, full scale at 1.0, and made
  // 16-bit here: its own 16-bit samples give a file of floats unscaled (1.0
  // as 1), and wrap round where an OGG decoder overshoots. Louder than full
  // scale stays at full scale.
  int64_t read(int16_t* samples, int64_t pairs) {
    floats.resize(static_cast<size_t>(pairs * channels));
    const int64_t got = std::max<int64_t>(sf_readf_float(file, floats.data(), pairs), 0);
    for (int64_t i = 0; i < got * channels; ++i) {
      const float f = floats[static_cast<size_t>(i)];
      samples[i] = static_cast<int16_t>(std::lrint(std::isnan(f) ? 0.0f : std::clamp(f * 32768.0f, -32768.0f, 32767.0f)));
    }
    return got;
  }
  SNDFILE* file;
  int channels = 0;
  std::vector<float> floats;
};

std::unique_ptr<CdAudioFile> CdAudioFile::open(int fd, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (!file) {
    *error = "a file that cannot be decoded as sound";
    return nullptr;
  }
  std::unique_ptr<CdAudioFile> audio(new CdAudioFile(std::make_unique<Decoder>(file)));
  if (info.samplerate != CD_SAMPLE_RATE) {
    *error = "sound at " + std::to_string(info.samplerate) + " Hz, where only " + std::to_string(CD_SAMPLE_RATE) +
             " Hz is played";
    return nullptr;
  }
  if (info.channels < 1 || info.channels > 2) {
    *error = "sound of " + std::to_string(info.channels) + " channels, where one or two are played";
    return nullptr;
  }
  if (!info.seekable) {
    *error = "sound that cannot be sought in";
    return nullptr;
  }
  audio->decoder_->channels = info.channels;
  audio->channels_ = info.channels;
  audio->pairs_ = audio->count_pairs(info.frames);
  return audio;
}

#else

// open() refuses every file here, so no decoder is ever asked.
struct CdAudioFile::Decoder {
  bool seek(int64_t) { return false; }
  int64_t read(int16_t*, int64_t) { return 0; }
};

std::unique_ptr<CdAudioFile> CdAudioFile::open(int, std::string* error) {
  *error = "a file that cannot be decoded as sound: this build has no decoder (libsndfile)";
  return nullptr;
}

#endif

CdAudioFile::CdAudioFile(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

CdAudioFile::~CdAudioFile() = default;

// The decoder yields no more than the header's count, and may yield fewer:
// the end is the last pair it decodes from a place shortly before that
// count. A place past the end still seeks, and yields nothing.
int64_t CdAudioFile::count_pairs(int64_t reported) {
  std::vector<int16_t> chunk(static_cast<size_t>(COUNT_CHUNK) * channels_);
  int64_t step = END_SEARCH_PAIRS;
  int64_t from = std::max<int64_t>(reported - step, 0);
  for (;;) {
    int64_t yielded = 0;
    if (decoder_->seek(from)) {
      for (int64_t got; (got = decoder_->read(chunk.data(), COUNT_CHUNK)) > 0;) yielded += got;
    }
    if (yielded > 0 || from == 0) {
      position_ = -1;
      return from + yielded;
    }
    from = std::max<int64_t>(from - step, 0);
    step *= 2;
  }
}

int64_t CdAudioFile::read(uint8_t* out, int64_t count, int64_t at) {
  if (at < 0 || count <= 0 || at >= size()) return 0;
  count = std::min(count, size() - at);
  const int64_t first = at / PAIR_BYTES;
  const int64_t pairs = (at % PAIR_BYTES + count + PAIR_BYTES - 1) / PAIR_BYTES;
  if (first < decoded_first_ || first + pairs > decoded_first_ + decoded_pairs_) {
    decoded_pairs_ = 0;
    if (first != position_) {
      if (!decoder_->seek(first)) {
        position_ = -1;
        return -1;
      }
      position_ = first;
    }
    samples_.resize(static_cast<size_t>(pairs * channels_));
    const int64_t got = decoder_->read(samples_.data(), pairs);
    position_ += got;
    decoded_first_ = first;
    decoded_pairs_ = got;
  }
  // Little-endian pairs from the decoded ones, a pair cut by the range in
  // part; a mono file plays on both sides.
  const int64_t end = std::min(at + count, (decoded_first_ + decoded_pairs_) * PAIR_BYTES);
  for (int64_t byte = at; byte < end;) {
    const int16_t* pair = &samples_[static_cast<size_t>((byte / PAIR_BYTES - decoded_first_) * channels_)];
    const auto left = static_cast<uint16_t>(pair[0]), right = static_cast<uint16_t>(pair[channels_ - 1]);
    const uint8_t bytes[PAIR_BYTES] = {static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8),
                                       static_cast<uint8_t>(right), static_cast<uint8_t>(right >> 8)};
    const int64_t from = byte % PAIR_BYTES, n = std::min(PAIR_BYTES - from, end - byte);
    std::memcpy(out, bytes + from, static_cast<size_t>(n));
    out += n;
    byte += n;
  }
  return std::max<int64_t>(end - at, 0);
}
