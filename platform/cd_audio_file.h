// A sound file that a CD sheet names for an audio track (WAVE, AIFF, MP3,
// OGG, FLAC), decoded on demand and read as a BIN file's audio sectors
// would be: 44,100 Hz stereo pairs of 16-bit little-endian samples, four
// bytes a pair. The decoder seeks to what is asked, so a track of a whole
// disc is never held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CdAudioFile {
 public:
  // Decodes the file open on fd (the descriptor stays the caller's, who
  // closes it after this object). nullptr when it cannot be played, with
  // *error saying why after the words "names ": "a file that cannot be
  // decoded as sound", a rate other than 44,100 Hz, or more than two
  // channels.
  static std::unique_ptr<CdAudioFile> open(int fd, std::string* error);
  ~CdAudioFile();
  CdAudioFile(const CdAudioFile&) = delete;
  CdAudioFile& operator=(const CdAudioFile&) = delete;

  // The bytes of every pair the decoder yields.
  int64_t size() const { return pairs_ * 4; }
  // As pread over those bytes: the count read (fewer at the end, 0 past
  // it), -1 when the decoder fails. One reader at a time.
  int64_t read(uint8_t* out, int64_t count, int64_t at);

 private:
  struct Decoder;
  explicit CdAudioFile(std::unique_ptr<Decoder> decoder);
  // The pairs the decoder really yields, which an MP3 without its gapless
  // tag only estimates in its header.
  int64_t count_pairs(int64_t reported);

  std::unique_ptr<Decoder> decoder_;
  int channels_ = 2;
  int64_t pairs_ = 0;
  int64_t position_ = 0;  // the pair the decoder stands at; -1 unknown
  // The pairs last decoded, from pair decoded_first_ on: the sound stream
  // reads the sector under the play position again at every mix, which is
  // not decoded again.
  std::vector<int16_t> samples_;
  int64_t decoded_first_ = 0;
  int64_t decoded_pairs_ = 0;
};
