// The output filter.
#include "sound/filter.h"

#include <cmath>
#include <memory>
#include <numbers>

#include "machine/settings.h"

namespace {

// FilterCutOffFreq, FilterOrder.
constexpr int32_t CUTOFF_HZ[] = {
    3000,
    4000,
    6000,
    8000,
    10000,
};
// Odd lengths, so that each filter has a middle tap with equal halves around it.
constexpr int32_t TAPS[] = {
    11,
    21,
    51,
    101,
};
constexpr int WINDOW_COUNT = 5;
constexpr int32_t DEFAULT_RATE = 44100;
constexpr double Q15 = 32768.0;
constexpr int Q15_SHIFT = 15;

// A ring of the last input samples, of which only the first taps entries are in use.
struct FirDelayLine {
  int32_t position = 0;  // the newest sample
  int32_t samples[FIR_MAX_TAPS] = {};
};

struct Side {
  FirCoefficients coefficients;
  FirDelayLine delay;
};

// cutoff, window and order hold the settings as last read, not clamped, so that filter_update can
// compare them directly.
struct Filter {
  int32_t rate = DEFAULT_RATE;
  int32_t cutoff = -1, window = -1, order = -1;
  std::unique_ptr<Side[]> sides;  // left, right; null while not built
};
Filter filter;

int clamp_index(int32_t index, int count) { return index < 0 ? 0 : index >= count ? count - 1 : index; }

// The weight of the tap i steps from the middle, where n = half + i is its place among taps 0 to
// m. Triangular and Hanning reach 0 at the outer end, i = half.
double window_value(int window, int i, int n, int half, int m) {
  constexpr double PI = std::numbers::pi;
  switch (window) {
    case FIR_TRIANGULAR: return 1.0 - static_cast<double>(i) / half;
    case FIR_HANNING: return 0.5 * (1.0 - std::cos(2.0 * PI * n / m));
    case FIR_HAMMING: return 0.54 - 0.46 * std::cos(2.0 * PI * n / m);
    case FIR_BLACKMAN: return 0.423 - 0.498 * std::cos(2.0 * PI * n / m) + 0.0792 * std::cos(4.0 * PI * n / m);
    default: return 1.0;
  }
}

void clear_delay(FirDelayLine* delay, int32_t taps) {
  delay->position = 0;
  for (int32_t i = 0; i < taps; ++i) delay->samples[i] = 0;
}

// The newest sample in, the filtered sample out. The sum is 64-bit: a loud
// mix would wrap a 32-bit one into noise.
int32_t filter_sample(Side& side, int32_t sample) {
  const FirCoefficients& k = side.coefficients;
  FirDelayLine& d = side.delay;
  const int32_t taps = k.taps;
  if (++d.position >= taps) d.position = 0;
  d.samples[d.position] = sample;
  // a is the newest sample and b the oldest. With 11 taps and position 4 they start at 4 and 5,
  // and after five steps meet at 10, the middle.
  int32_t a = d.position, b = d.position + 1 == taps ? 0 : d.position + 1;
  int64_t acc = 0;
  // The coefficients are symmetric, so each pair of samples equally far from the middle shares one
  // multiplication.
  for (int32_t j = taps / 2; j >= 1; --j) {
    acc += (static_cast<int64_t>(d.samples[a]) + d.samples[b]) * k.c[j];
    a = a == 0 ? taps - 1 : a - 1;
    b = b + 1 == taps ? 0 : b + 1;
  }
  return static_cast<int32_t>((acc + static_cast<int64_t>(d.samples[a]) * k.c[0]) >> Q15_SHIFT);
}

}  // namespace

// Designs a windowed-sinc low-pass; x is the cutoff divided by the sample rate. Only the middle
// coefficient and one half are stored, in Q15. At 3000 Hz and 44100 Hz, c[0] starts as 4458,
// before the gain is evened out.
FirCoefficients filter_design(double x, int taps, int window) {
  constexpr double PI = std::numbers::pi;
  FirCoefficients out{};
  const int half = (taps - 1) / 2, m = taps - 1;
  const double c0 = 2.0 * x;
  out.c[0] = static_cast<int32_t>(c0 * Q15);
  double sum = c0;
  for (int i = 1; i <= half; ++i) {
    const double h = std::sin(2.0 * PI * x * i) / (PI * i);
    const double c = window_value(window, i, half + i, half, m) * h;
    out.c[i] = static_cast<int32_t>(c * Q15);
    // Counted twice, once for each side of the middle.
    sum += 2.0 * c;
  }
  // Unity gain at 0 Hz.
  for (int j = 0; j <= half; ++j) out.c[j] = static_cast<int32_t>(out.c[j] / sum);
  // Outer coefficients that came to zero are cut off, which shortens the filter without changing
  // its sum.
  int k = half;
  while (k > 0 && out.c[k] == 0) --k;
  out.taps = 2 * k + 1;
  return out;
}

bool filter_init(int32_t rate) {
  filter.rate = rate > 0 ? rate : DEFAULT_RATE;
  filter.cutoff = settings.FilterCutOffFreq;
  filter.window = settings.FilterWindowFunc;
  filter.order = settings.FilterOrder;
  if (!settings.FilterEnable) return false;
  const double x = CUTOFF_HZ[clamp_index(filter.cutoff, std::size(CUTOFF_HZ))] / static_cast<double>(filter.rate);
  const FirCoefficients k = filter_design(x, TAPS[clamp_index(filter.order, std::size(TAPS))],
                                          clamp_index(filter.window, WINDOW_COUNT));
  filter.sides.reset(new Side[2]{{k, {}}, {k, {}}});
  return false;
}

void filter_update() {
  if (settings.FilterCutOffFreq != filter.cutoff || settings.FilterWindowFunc != filter.window ||
      settings.FilterOrder != filter.order) {
    // filter_init returns before it touches sides when the filter is disabled, so the old ones
    // must go first.
    filter_free();
    filter_init(filter.rate);
    if (!settings.FilterEnable) return;
  }
  if (!filter.sides) return;
  // With unchanged settings the coefficients stay and only the past samples are cleared.
  for (int s = 0; s < 2; ++s) clear_delay(&filter.sides[s].delay, filter.sides[s].coefficients.taps);
}

void filter_free() { filter.sides.reset(); }

// Filters interleaved left and right samples in place; count is in samples, not frames. An odd
// count ends on a left sample: with 5, the third pass skips the right side.
void filter_apply(int32_t* block, int count) {
  if (!filter.sides) return;
  for (int f = 0; f < (count + 1) / 2; ++f) {
    block[2 * f] = filter_sample(filter.sides[0], block[2 * f]);
    if (2 * f + 1 < count) block[2 * f + 1] = filter_sample(filter.sides[1], block[2 * f + 1]);
  }
}
