#include "platform/input.h"

#include <atomic>

#include "platform/gui.h"

namespace {

std::atomic<bool> shift_held;

}  // namespace

void input_host_shift_key(bool down) {
  // Pressing a held key again changes nothing a person would notice.
  if (shift_held.exchange(down) == down) return;
  gui_log_effect("hostkey", down ? "shift down" : "shift up");
}
