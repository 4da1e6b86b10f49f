// The sound-board plug-in Tonelia+: a YM2608 on the guest's ports, its
// software chip and the output it plays through. Its entry, callbacks and
// the stream of emulated time are in tonelia.cpp, the ports in board.cpp,
// the output in dsout.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/whw/include/host_block.h"
#include "plugins/whw/soundboard/opna_chip.h"

struct ToneliaPlugin {
  std::string ini_path;
  std::string base_directory;  // the host's; the rhythm samples are there
  WhwWindow main_window = 0;
  AddTimedEventFn add_timed_event = nullptr;
  OpnaChip chip;
  // The stream of emulated time: the latest event scheduled (older ones
  // are ignored), the milliseconds since the reset and the frames made.
  uint32_t stream_event_id = 0;
  uint64_t stream_ms = 0;
  uint64_t frames_streamed = 0;
};

extern ToneliaPlugin tonelia;
