#include "platform/display_shrink.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// A shown pixel's weights add up to WEIGHT_ONE. A pixel's channels are
// averaged side by side, one to a byte of a 32-bit word, each widened to a
// 16-bit lane of an SSE2 register, which a weighted sum of 8-bit values
// cannot overflow.
constexpr int WEIGHT_BITS = 8;
constexpr uint32_t WEIGHT_ONE = 1u << WEIGHT_BITS;
// The rows averaged across are as long as a multiple of this, the pixels
// the downward sums take at a time.
constexpr int PIXELS_AT_A_TIME = 4;

// The source pixels each shown pixel along one axis takes, and their
// weights: shown pixel i takes taps i * most to i * most + most - 1, the
// same number for every shown pixel (unused ones weigh nothing).
struct Taps {
  std::vector<int> source;  // from the source rectangle's start
  std::vector<uint16_t> weight;
  int most = 1;
};

// Shown pixels from to to - 1 of `shown` over `source` pixels. Smaller:
// shown pixel i covers the source from i * source / shown to
// (i + 1) * source / shown, and each source pixel weighs as much of it as
// lies there. Not smaller: the nearest source pixel alone.
void axis_taps(int source, int shown, int from, int to, Taps* taps) {
  // A shown pixel spans at most this many source pixels, in part.
  taps->most = source <= shown ? 1 : (source + shown - 1) / shown + 1;
  for (int i = from; i < to; ++i) {
    const size_t start = taps->source.size();
    if (source <= shown) {
      taps->source.push_back(static_cast<int>(static_cast<int64_t>(i) * source / shown));
      taps->weight.push_back(WEIGHT_ONE);
      continue;
    }
    // In units of 1 / shown of a source pixel.
    const int64_t low = static_cast<int64_t>(i) * source, high = low + source;
    const int first = static_cast<int>(low / shown), last = static_cast<int>((high - 1) / shown);
    size_t largest = start;
    uint32_t given = 0;
    for (int s = first; s <= last; ++s) {
      const int64_t overlap = std::min<int64_t>(high, static_cast<int64_t>(s + 1) * shown) -
                              std::max<int64_t>(low, static_cast<int64_t>(s) * shown);
      const uint32_t weight = static_cast<uint32_t>(overlap * WEIGHT_ONE / source);
      taps->source.push_back(s);
      taps->weight.push_back(static_cast<uint16_t>(weight));
      given += weight;
      if (weight > taps->weight[largest]) largest = taps->weight.size() - 1;
    }
    // What rounding each share down left goes to the largest: a plain
    // colour stays that colour.
    taps->weight[largest] = static_cast<uint16_t>(taps->weight[largest] + WEIGHT_ONE - given);
    taps->source.resize(start + static_cast<size_t>(taps->most), last);
    taps->weight.resize(start + static_cast<size_t>(taps->most), 0);
  }
}

// How a pixel's channels sit one to a byte: 24 and 32-bit pixels have them
// there already; a 16-bit pixel's three are moved into bytes 2, 1 and 0.
struct Lanes {
  int shift[3] = {0, 0, 0};
  uint32_t max[3] = {0, 0, 0};
};

Lanes lanes_of(const DisplayPixelFormat& format) {
  Lanes lanes;
  const uint32_t masks[3] = {format.red_mask, format.green_mask, format.blue_mask};
  for (int c = 0; c < 3; ++c) {
    uint32_t mask = masks[c];
    if (mask == 0) continue;
    while (!(mask & 1)) mask >>= 1, ++lanes.shift[c];
    lanes.max[c] = mask;
  }
  return lanes;
}

template <int BYTES>
uint32_t load(const uint8_t* at, const Lanes& lanes) {
  uint32_t value = 0;
  std::memcpy(&value, at, BYTES);
  if constexpr (BYTES != 2) {
    return value;
  } else {
    return ((value >> lanes.shift[0]) & lanes.max[0]) << 16 | ((value >> lanes.shift[1]) & lanes.max[1]) << 8 |
           ((value >> lanes.shift[2]) & lanes.max[2]);
  }
}

template <int BYTES>
void store(uint8_t* at, uint32_t value, const Lanes& lanes) {
  if constexpr (BYTES == 2) {
    value = (value >> 16 & 0xFF) << lanes.shift[0] | (value >> 8 & 0xFF) << lanes.shift[1] |
            (value & 0xFF) << lanes.shift[2];
  }
  std::memcpy(at, &value, BYTES);
}

// Rounds sums of weighted channels, a 16-bit lane each, to 8 bits.
__m128i rounded(__m128i sum) { return _mm_srli_epi16(sum, WEIGHT_BITS); }
const __m128i HALF = _mm_set1_epi16(1 << (WEIGHT_BITS - 1));

// The weights of PIXELS_AT_A_TIME shown pixels of a row for each of their
// taps: for tap t, entries 2t and 2t + 1 (LANES 16-bit weights each) hold
// the first two pixels' and the last two's, each pixel's weight in the
// four lanes of its channels.
constexpr int LANES = 8;
std::vector<int16_t> lane_weights(const Taps& columns, int padded) {
  const int count = padded / PIXELS_AT_A_TIME * columns.most * 2;
  std::vector<int16_t> weights(static_cast<size_t>(count) * LANES);
  int16_t* to = weights.data();
  const int shown = static_cast<int>(columns.weight.size()) / columns.most;
  auto weight = [&](int i, int t) -> int16_t {
    return static_cast<int16_t>(i < shown ? columns.weight[static_cast<size_t>(i * columns.most + t)] : 0);
  };
  for (int i = 0; i < padded; i += PIXELS_AT_A_TIME) {
    for (int t = 0; t < columns.most; ++t) {
      for (int k = 0; k < PIXELS_AT_A_TIME; ++k) to = std::fill_n(to, LANES / 2, weight(i + k, t));
    }
  }
  return weights;
}

// A source row averaged across into shown pixels, PIXELS_AT_A_TIME at a
// time (padded of them; those past the row's end weigh nothing), MOST taps
// each (or `most`, where MOST is 0).
template <int BYTES, int MOST>
void row_across(const uint8_t* line, const Taps& columns, const int16_t* weights, int padded, const Lanes& lanes,
                uint32_t* averaged) {
  const __m128i zero = _mm_setzero_si128();
  const int most = MOST ? MOST : columns.most;
  const int* source = columns.source.data();
  auto pixel = [&](int i, int t) {
    const int at = source[i * most + t];
    return _mm_cvtsi32_si128(static_cast<int>(load<BYTES>(line + static_cast<ptrdiff_t>(at) * BYTES, lanes)));
  };
  for (int i = 0; i < padded; i += PIXELS_AT_A_TIME, weights += 2 * most * LANES) {
    __m128i low = HALF, high = HALF;
    for (int t = 0; t < most; ++t) {
      const __m128i first = _mm_unpacklo_epi32(pixel(i, t), pixel(i + 1, t));
      const __m128i last = _mm_unpacklo_epi32(pixel(i + 2, t), pixel(i + 3, t));
      const __m128i* weight = reinterpret_cast<const __m128i*>(weights + 2 * t * LANES);
      low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(first, zero), _mm_loadu_si128(weight)));
      high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpacklo_epi8(last, zero), _mm_loadu_si128(weight + 1)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(averaged + i), _mm_packus_epi16(rounded(low), rounded(high)));
  }
}

// A shown row from the rows averaged across that it takes (count of them,
// with their weights), PIXELS_AT_A_TIME pixels at a time (padded of them).
void row_down(const uint32_t* const* rows, const uint16_t* weight, int count, int padded, uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < padded; i += PIXELS_AT_A_TIME) {
    __m128i low = HALF, high = HALF;
    for (int t = 0; t < count; ++t) {
      const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + i));
      const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weight[t]));
      low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(value, zero), w));
      high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(value, zero), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(rounded(low), rounded(high)));
  }
}

template <int BYTES>
void shrink(const uint8_t* pixels, int pitch, const Lanes& lanes, const DisplayRect& from, const DisplayRect& to,
            const DisplayRect& clip, uint8_t* out, int out_pitch, int out_left, int out_top) {
  Taps columns, rows;
  axis_taps(from.right - from.left, to.right - to.left, clip.left - to.left, clip.right - to.left, &columns);
  axis_taps(from.bottom - from.top, to.bottom - to.top, clip.top - to.top, clip.bottom - to.top, &rows);
  const int width = clip.right - clip.left;
  const int padded = (width + PIXELS_AT_A_TIME - 1) / PIXELS_AT_A_TIME * PIXELS_AT_A_TIME;

  // Each source row is averaged across once, into a ring that holds the
  // rows a shown row takes (consecutive shown rows share at most one).
  const int ring = rows.most + 1;
  std::vector<uint32_t> across(static_cast<size_t>(ring) * padded);
  std::vector<int> held(static_cast<size_t>(ring), -1);
  const std::vector<int16_t> weights = lane_weights(columns, padded);
  // The pixels that pad the row read the last one's source, weighing nothing.
  columns.source.resize(static_cast<size_t>(padded) * columns.most, columns.source.back());
  auto averaged_row = [&](int row) -> const uint32_t* {
    const int slot = row % ring;
    uint32_t* averaged = across.data() + static_cast<size_t>(slot) * padded;
    if (held[static_cast<size_t>(slot)] == row) return averaged;
    held[static_cast<size_t>(slot)] = row;
    const uint8_t* line =
        pixels + static_cast<ptrdiff_t>(from.top + row) * pitch + static_cast<ptrdiff_t>(from.left) * BYTES;
    // The usual numbers of taps known to the compiler.
    switch (columns.most) {
      case 1: row_across<BYTES, 1>(line, columns, weights.data(), padded, lanes, averaged); break;
      case 2: row_across<BYTES, 2>(line, columns, weights.data(), padded, lanes, averaged); break;
      case 3: row_across<BYTES, 3>(line, columns, weights.data(), padded, lanes, averaged); break;
      default: row_across<BYTES, 0>(line, columns, weights.data(), padded, lanes, averaged); break;
    }
    return averaged;
  };

  std::vector<const uint32_t*> taken(static_cast<size_t>(rows.most));
  std::vector<uint32_t> shown(static_cast<size_t>(padded));
  uint8_t* first = out + static_cast<ptrdiff_t>(clip.top - out_top) * out_pitch +
                   static_cast<ptrdiff_t>(clip.left - out_left) * BYTES;
  for (int j = 0; j < clip.bottom - clip.top; ++j, first += out_pitch) {
    const size_t begin = static_cast<size_t>(j) * rows.most;
    for (int t = 0; t < rows.most; ++t) taken[static_cast<size_t>(t)] = averaged_row(rows.source[begin + t]);
    row_down(taken.data(), &rows.weight[begin], rows.most, padded, shown.data());
    if constexpr (BYTES == 4) {
      std::memcpy(first, shown.data(), static_cast<size_t>(width) * BYTES);
    } else {
      for (int i = 0; i < width; ++i) store<BYTES>(first + static_cast<ptrdiff_t>(i) * BYTES, shown[static_cast<size_t>(i)], lanes);
    }
  }
}

}  // namespace

bool display_shrinks(const DisplayRect& from, const DisplayRect& to) {
  return to.right - to.left < from.right - from.left || to.bottom - to.top < from.bottom - from.top;
}

void display_shrink_copy(const uint8_t* pixels, int pitch, const DisplayPixelFormat& format, const DisplayRect& from,
                         const DisplayRect& to, const DisplayRect& clip, uint8_t* out, int out_pitch, int out_left,
                         int out_top) {
  if (clip.left >= clip.right || clip.top >= clip.bottom) return;
  const Lanes lanes = lanes_of(format);
  switch (format.bits_per_pixel / 8) {
    case 2: shrink<2>(pixels, pitch, lanes, from, to, clip, out, out_pitch, out_left, out_top); break;
    case 3: shrink<3>(pixels, pitch, lanes, from, to, clip, out, out_pitch, out_left, out_top); break;
    default: shrink<4>(pixels, pitch, lanes, from, to, clip, out, out_pitch, out_left, out_top); break;
  }
}
