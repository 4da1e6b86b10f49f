// The sample-rate converter.
#include "plugins/whw/soundboard/rsmp_converter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

RateConverter rate_converter;

namespace {

// The chip rate 7,987,200 / 144 is not a whole number: three times it.
constexpr uint32_t CHIP_RATE = 55466;
// Either rounding is read as 166400 / 3, so the ratio keeps its exact value.
constexpr uint32_t CHIP_RATE_UP = 55467;
constexpr int64_t CHIP_RATE_TIMES_3 = 166400;
constexpr int32_t PHASES_MAX = 500;
constexpr int32_t DECREMENT_MIN = 100;
constexpr double CUTOFF = 0.95;
constexpr double KAISER_BETA = 10.0;
constexpr double BESSEL_EPSILON = 1e-10;
constexpr uint32_t STEREO = 2;
constexpr uint32_t READ_START = RSMP_TAPS;
constexpr uint32_t HALF_TAPS = RSMP_ROW - 1;  // 30
constexpr int32_t SAMPLE_MIN = -32768;
constexpr int32_t SAMPLE_MAX = 32767;

// The modified Bessel function of order 0, summed while the terms matter.
double bessel_i0(double x) {
  double sum = 0.0, term = 1.0;
  for (int k = 1;; ++k) {
    sum += term;
    if (term < BESSEL_EPSILON) return sum;
    double f = x / 2.0 / k;
    term *= f * f;
  }
}

// Reduces output rate to input rate to l / m, then halves both, rounding up, until l fits in 500
// phases or m falls below 100; each rounding shifts the ratio slightly. 55467 to 44100 gives 1323
// / 1664, then 662 / 832, then 331 / 416.
void design(RateConverter& c) {
  int64_t in3 = c.input_rate == CHIP_RATE || c.input_rate == CHIP_RATE_UP ? CHIP_RATE_TIMES_3 : int64_t{c.input_rate} * 3;
  int64_t out3 = int64_t{c.output_rate} * 3;
  int64_t g = std::gcd(in3, out3);
  int64_t l = out3 / g, m = in3 / g;
  while (l > PHASES_MAX && m >= DECREMENT_MIN) {
    l = (l + 1) / 2;
    m = (m + 1) / 2;
  }
  c.l = static_cast<int32_t>(l);
  c.m = static_cast<int32_t>(m);
  // The cutoff lies just under half the lower of the two rates, measured on the grid of l phases
  // per input frame, which also limits aliasing when the rate goes down.
  const double wc = CUTOFF * M_PI / static_cast<double>(std::max(l, m));
  c.window_length = static_cast<int32_t>(RSMP_ROW * l);
  const double n_total = c.window_length, gain = wc * static_cast<double>(l) / M_PI, i0_beta = bessel_i0(KAISER_BETA);
  auto h = [&](int64_t n) {
    if (n == 0) return gain;
    // The largest n is l + 30 l = 31 l, the window length, so the ratio ends at 1 and the root
    // stays real.
    double ratio = static_cast<double>(n) / n_total;
    double w = bessel_i0(KAISER_BETA * std::sqrt(1.0 - ratio * ratio)) / i0_beta;
    double t = static_cast<double>(n) * wc;
    return std::sin(t) / t * w * gain;
  };
  // Row l is row 0 moved on by one tap; output_frame needs it at phase 0, where its upper row is l
  // - 0.
  c.coefficients.assign((l + 1) * RSMP_ROW, 0.0f);
  for (int64_t p = 0; p <= l; ++p)
    for (int64_t j = 0; j < RSMP_ROW; ++j) c.coefficients[p * RSMP_ROW + j] = static_cast<float>(h(p + j * l));
  c.phase = 0;
}

// The output instant lies between ring frames r + 30 and r + 31, phase / l of a frame before the
// latter. The upper row runs backwards over the first 31 frames and the lower row forwards over
// the other 30, so coefficient 0 of each row meets the frame nearest the instant on its side.
void output_frame(const RateConverter& c, int32_t* out) {
  const float* upper = &c.coefficients[(c.l - c.phase) * RSMP_ROW];
  const float* lower = &c.coefficients[c.phase * RSMP_ROW];
  double left = 0.0, right = 0.0;
  uint32_t r = c.read;
  for (uint32_t j = 0; j < RSMP_ROW; ++j) {
    const int32_t* f = &c.ring[STEREO * ((r + j) % c.capacity)];
    left += f[0] * static_cast<double>(upper[HALF_TAPS - j]);
    right += f[1] * static_cast<double>(upper[HALF_TAPS - j]);
  }
  for (uint32_t j = 0; j < HALF_TAPS; ++j) {
    const int32_t* f = &c.ring[STEREO * ((r + RSMP_ROW + j) % c.capacity)];
    left += f[0] * static_cast<double>(lower[j]);
    right += f[1] * static_cast<double>(lower[j]);
  }
  auto limit = [](double s) {
    return static_cast<int32_t>(std::clamp<double>(std::trunc(s), SAMPLE_MIN, SAMPLE_MAX));
  };
  out[0] = limit(left);
  out[1] = limit(right);
}

}  // namespace

bool rsmp_open(RateConverter& c, SampleSourceFn source, uint32_t capacity, uint32_t input_rate, uint32_t output_rate) {
  // Emptied first, so that after a failed open rsmp_fill and rsmp_read return 0 without touching a
  // frame.
  c.ring = {};
  c.source = source;
  c.capacity = capacity;
  c.channels = STEREO;
  c.read = c.write = 0;
  // One output frame reads 61 frames ahead of the read index.
  if (capacity <= READ_START || input_rate == 0 || output_rate == 0) return false;
  try {
    c.ring.assign(STEREO * static_cast<size_t>(capacity), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  c.input_rate = input_rate;
  c.output_rate = output_rate;
  design(c);
  c.read = READ_START;
  return true;
}

uint32_t rsmp_available(const RateConverter& c) {
  return c.write >= c.read ? c.write - c.read : c.capacity - c.read + c.write;
}

uint32_t rsmp_fill(RateConverter& c, uint32_t n) {
  if (c.ring.empty()) return 0;
  // One frame stays free, since write equal to read means an empty ring.
  uint32_t room = c.capacity - rsmp_available(c) - 1;
  uint32_t k = std::min(n, room);
  if (k < 1) return 0;
  uint32_t first = std::min(k, c.capacity - c.write);
  // A stretch over the ring's end takes two calls. The write index moves by k whatever they
  // return, so the source must fill all it is asked for.
  c.source(&c.ring[STEREO * c.write], first);
  if (k > first) c.source(&c.ring[0], k - first);
  c.write = (c.write + k) % c.capacity;
  return k;
}

// phase counts down by m per output frame; while it is below zero, one input frame is used up and
// l added. With 331 / 416, phase 0 goes to -416, -85, then 246: two input frames on.
uint32_t rsmp_read(RateConverter& c, int32_t* out, uint32_t n) {
  if (c.ring.empty()) return 0;
  bool first_advance = true;
  for (uint32_t i = 0; i < n; ++i) {
    output_frame(c, out + STEREO * i);
    c.phase -= c.m;
    while (c.phase < 0) {
      c.read = (c.read + 1) % c.capacity;
      if (rsmp_available(c) < RSMP_TAPS) {
        uint32_t a = first_advance ? n : 0, b = n - i;
        rsmp_fill(c, std::max(a, b));
      }
      first_advance = false;
      c.phase += c.l;
    }
  }
  return n;
}
