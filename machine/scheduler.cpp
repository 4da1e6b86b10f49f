// The cycle-based event scheduler. Emulated time is cut into slices of at
// most one emulated millisecond; after each slice the cycles the CPU ran are
// charged to every armed slot and the slots that fell due fire in slot order.
#include "machine/scheduler.h"

#include <cmath>
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "machine/board.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "video/video.h"

EventSlot sched_slots[SCHED_SLOT_COUNT];
EventCallback sched_callbacks[SCHED_SLOT_COUNT];
uint32_t cpu_slice_cycles;
uint32_t cpu_slice_budget;
int32_t sched_cycles_per_second;
int32_t sched_cycles_per_ms;

namespace {

// Slots armed since the current (or last) advance pass began: a slot a
// callback arms is charged only from the following pass on.
uint32_t sched_armed_in_pass;

constexpr double SCHED_MIN_DELAY = 0.0001;

// Delays beyond the i32 range (or a negative delay) saturate instead of
// turning into a garbage cycle count.
int32_t sched_delay_ticks(double seconds) {
  double ticks = std::trunc(static_cast<double>(sched_cycles_per_second) * seconds);
  if (!(ticks > 0.0)) return 0;
  if (ticks >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(ticks);
}

}  // namespace

int sched_init() {
  sched_clear();
  return 0;
}

void sched_clear() {
  for (EventSlot& slot : sched_slots) slot = EventSlot{0, nullptr, 0};
  sched_armed_in_pass = 0;
  cpu_slice_cycles = 0;
}

void sched_register(int slot, EventCallback callback) { sched_callbacks[slot] = callback; }

int32_t sched_arm(int slot, double seconds, int32_t argument) {
  if (seconds == 0.0) seconds = SCHED_MIN_DELAY;
  int32_t ticks = sched_delay_ticks(seconds);
  EventSlot& s = sched_slots[slot];
  s.callback = sched_callbacks[slot];
  s.argument = argument;
  // An event due before the running slice would end cuts the slice short, so
  // the core also gets to a pending interrupt sooner.
  if (ticks < static_cast<int32_t>(cpu_slice_budget - cpu_slice_cycles))
    cpu_slice_budget = static_cast<uint32_t>(ticks);
  s.due = static_cast<int32_t>(cpu_slice_cycles + static_cast<uint32_t>(ticks));
  sched_armed_in_pass |= 1u << slot;
  return s.due;
}

void sched_cancel(int slot) {
  sched_slots[slot].callback = nullptr;
  sched_slots[slot].due = 0;
}

void sched_run_target() {
  int32_t target = sched_cycles_per_ms;
  for (const EventSlot& slot : sched_slots)
    if (slot.callback && slot.due < target) target = slot.due;
  // An already late slot (only a loaded state can hold one) ends the next
  // slice at once rather than wrapping to a huge unsigned budget.
  cpu_slice_budget = target > 0 ? static_cast<uint32_t>(target) : 0;
}

void sched_advance() {
  uint32_t elapsed = cpu_slice_cycles;
  // From here on, time counts from the end of the run: the overshoot.
  cpu_slice_cycles = elapsed - cpu_slice_budget;

  sched_armed_in_pass = 0;
  for (int n = 0; n < SCHED_SLOT_COUNT; ++n) {
    EventSlot& slot = sched_slots[n];
    // Disarmed (possibly cancelled by an earlier callback), or armed by a
    // callback of this pass and so not charged before the next one.
    if (!slot.callback || (sched_armed_in_pass & (1u << n))) continue;
    slot.due = static_cast<int32_t>(static_cast<uint32_t>(slot.due) - elapsed);
    if (slot.due <= 0) {
      // One-shot: disarmed before the callback, which may re-arm it.
      EventCallback callback = slot.callback;
      slot.callback = nullptr;
      callback(slot.argument);
    }
  }
}

const EventSlot& sched_slot(int n) { return sched_slots[n]; }

// Chunk "SCHEDULE": per slot, due (i32), armed (u32, non-zero when armed),
// argument (i32).
constexpr char SCHED_CHUNK[] = "SCHEDULE";

int sched_save_state() {
  StateWriter w;
  for (const EventSlot& slot : sched_slots) {
    w.i32(slot.due);
    w.u32(slot.callback ? 1 : 0);
    w.i32(slot.argument);
  }
  return w.write_chunk(SCHED_CHUNK, 0);
}

namespace {

// The farthest ahead a save can find the two slots that re-arm themselves:
// the tick one millisecond, VSYNC one frame at the slowest refresh, each at
// the fastest clock a run can have, plus the millisecond slice the arm fell
// in. Any other event may lie any number of cycles ahead in a state saved
// at a fast clock (a floppy seek across every track at compatible speed
// takes 1.5 s): such an event only comes late at a slower one.
constexpr int64_t CYCLES_PER_MS_MAX = int64_t{SETTINGS_CLOCK_MAX} * 10;
constexpr int64_t TICK_DUE_MAX = 2 * CYCLES_PER_MS_MAX;
constexpr int64_t VSYNC_DUE_MAX = (1000 / VIDEO_VSYNC_HZ_24K + 2) * CYCLES_PER_MS_MAX;
static_assert(VSYNC_DUE_MAX <= std::numeric_limits<int32_t>::max());

// The slots of the file's chunk; a slot comes back armed only with the
// callback its owner registered, so a state file can never name another
// function. A schedule that would stop the machine is refused whole:
// without the 1-ms tick or VSYNC, or with either farther ahead than any
// save can find it, the emulation thread would wait for an emulated
// millisecond that never ends, or the screen for a frame.
int read_schedule(EventSlot (&loaded)[SCHED_SLOT_COUNT]) {
  std::vector<uint8_t> record;
  int result = state_read_record(SCHED_CHUNK, SCHED_STATE_SIZE, 0, &record);
  if (result != STATE_OK) return result;
  StateReader r(record);
  for (int n = 0; n < SCHED_SLOT_COUNT; ++n) {
    EventSlot& slot = loaded[n];
    slot.due = r.i32();
    slot.callback = r.u32() != 0 ? sched_callbacks[n] : nullptr;
    slot.argument = r.i32();
  }
  std::string refusal;
  for (int n : {SCHED_SLOT_TICK_1MS, SCHED_SLOT_VSYNC})
    if (!loaded[n].callback) refusal = "slot " + std::to_string(n) + " is disarmed";
  for (auto [n, most] : {std::pair{SCHED_SLOT_TICK_1MS, TICK_DUE_MAX}, std::pair{SCHED_SLOT_VSYNC, VSYNC_DUE_MAX}})
    if (refusal.empty() && loaded[n].callback && loaded[n].due > most)
      refusal = "slot " + std::to_string(n) + " is due farther ahead than it ever re-arms";
  if (!refusal.empty()) {
    app_debug_log("Notice: State file refused: its schedule cannot run (" + refusal + ").\n");
    return state_chunk_failed(SCHED_CHUNK, STATE_ERR_INTERNAL);
  }
  return STATE_OK;
}

}  // namespace

// Replaces every slot. The next slice target follows from the loaded slots.
int sched_load_state() {
  EventSlot loaded[SCHED_SLOT_COUNT];
  int result = read_schedule(loaded);
  if (result != STATE_OK || state_checking()) return result;
  std::copy(std::begin(loaded), std::end(loaded), std::begin(sched_slots));
  return STATE_OK;
}

int sched_state_slot_armed(int slot, bool* armed) {
  EventSlot loaded[SCHED_SLOT_COUNT];
  int result = read_schedule(loaded);
  if (result == STATE_OK) *armed = loaded[slot].callback != nullptr;
  return result;
}
