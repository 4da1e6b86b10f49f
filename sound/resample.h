// A stream of source frames played at the output rate: output frame n,
// counted from the stream's start, plays source frame floor(n x from / to),
// exactly, however the output is cut into calls. A call carries over how far
// into its next source frame it ended (`fraction`, in 1/to of a frame), so
// the stream keeps its pitch and its place over any number of calls.
#pragma once

#include <cstdint>

// The source frame output frame n plays, counted from the current one; after
// a call of n frames, also the source frames the call moved past.
inline int64_t resample_position(int64_t from, int64_t to, int64_t fraction, int64_t n) {
  return (fraction + n * from) / to;
}

// The source frames the next frames output frames read: the last one's
// index plus 1 (0 for no frames).
inline int64_t resample_reach(int64_t from, int64_t to, int64_t fraction, int frames) {
  return frames > 0 ? resample_position(from, to, fraction, frames - 1) + 1 : 0;
}

// Calls play(f, i) for each of frames output frames, with i the source frame
// output frame f plays, counted from the current one; returns the source
// frames the call moved past and keeps the fraction for the next.
template <typename Play>
int64_t resample(int64_t from, int64_t to, int64_t& fraction, int frames, Play play) {
  const int64_t whole = from / to, part = from % to;
  int64_t frame = 0;
  for (int f = 0; f < frames; ++f) {
    play(f, frame);
    frame += whole;
    fraction += part;
    if (fraction >= to) {
      fraction -= to;
      ++frame;
    }
  }
  return frame;
}

// Moves past n output frames without playing them; returns the source
// frames passed.
inline int64_t resample_skip(int64_t from, int64_t to, int64_t& fraction, int64_t n) {
  const int64_t total = fraction + n * from;
  fraction = total % to;
  return total / to;
}
