// The two builds of the sound board, Tonelia+ and the older Tonelia: what
// sets them apart is one row each of this table. The plug-in's one
// compile-time choice (tonelia.cpp) picks the row; the board's parts ask
// the row, never the build.
#pragma once

#include <cstdint>

enum class ToneliaBuild { Plus, Older };

struct ToneliaBuildTraits {
  const char* version_text;  // DeviceVer's answer
  // Tonelia+ renders the software chip and the ADPCM voice through the rate
  // converter at the rate of its "RATE" setting, in step with emulated time
  // on the host's periodic timer; its FM library is the one "FMSynthDll"
  // names, and the sheet's volumes reach the running chip at once. The
  // older build mixes its own chip and the voice as streams of the registry
  // at the chip's rate, paced by the wall clock; it has neither setting,
  // binds genpfm.dll beside itself at load and takes the volumes at its
  // following start.
  bool rate_converter;
  uint32_t reserve_ms;  // what the output renders beyond a half buffer
  bool primary_format;  // the output sets the primary buffer's format
  bool output_boxes;    // a failed output says why in a box
  bool mmx_pack;        // the conversion packs with MMX where the host has it
};

const ToneliaBuildTraits& tonelia_build_traits(ToneliaBuild build);
