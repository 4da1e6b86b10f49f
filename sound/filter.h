// The output filter: a symmetric low-pass FIR filter over the mixed sound,
// in Q15 fixed point, one coefficient set and one delay line per side.
#pragma once

#include <cstdint>

constexpr int FIR_MAX_TAPS = 101;
constexpr int FIR_MAX_HALF = 51;  // the centre tap and 50 pairs

// Window functions, as FilterWindowFunc numbers them.
enum FirWindow { FIR_RECTANGULAR, FIR_TRIANGULAR, FIR_HANNING, FIR_HAMMING, FIR_BLACKMAN };

// Q15 coefficients, centre first: entry j is the pair j taps from the centre.
struct FirCoefficients {
  int32_t c[FIR_MAX_HALF];
  int32_t taps;  // odd, 1 to 101, after trailing zero pairs are trimmed
};

// True on failure.
bool filter_init(int32_t rate);
void filter_update();
void filter_free();
// Filters (count + 1) / 2 stereo frames of the int32 block in place.
void filter_apply(int32_t* block, int count);
// x = cut-off / output rate; taps odd, at most 101.
FirCoefficients filter_design(double x, int taps, int window);
