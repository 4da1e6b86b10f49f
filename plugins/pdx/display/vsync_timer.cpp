/*
 * Runs the display's frame cycle on two bus events. frame_event goes by in_vsync to alternate
 * start_vsync and start_display, and each of them arms the next half. start_display counts
 * update_count_ down to choose the frames that update the screen; with the real-time palette it
 * also starts line_event, which re-arms itself up to the line limit. Status reads draw on the same
 * state and use up countdowns loaded by the frame halves. bind has to find the bus before
 * attach_handlers can create the events.
 */
#include "plugins/pdx/display/vsync_timer.h"

#include "plugins/pdx/display/video_settings.h"
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"

namespace {

constexpr uint32_t PORT_CRT_IRQ = 0x64;
constexpr uint32_t RATE_VALID = 0x02;
constexpr uint32_t PALETTE_CHANGED = 0x04;
constexpr int32_t LINES_VSYNC = -2;
constexpr int32_t LINES_FRAME = -1;

const ClassDescriptor VSYNC_DESCRIPTORS[] = {
    {MT_VSYNC, addon_module_info(), "VSync", "vsync."},
};

}  // namespace

ClassRecord vsync_timer_class = {MT_VSYNC, DISPLAY_CLASS_MASK, 1, &VSyncTimer::create, nullptr};

VSyncTimer::VSyncTimer(MachineTable** table, int32_t index) : AddonDevice(table, index, VSYNC_DESCRIPTORS, 1) {}

uint32_t VSyncTimer::video_flags() const {
  auto* video = table_get<VideoIface>(MT_VIDEO);
  return video ? video->settings_block()->flags : 0;
}

// True from the display start of a frame chosen for update until the next display start, so the
// VSYNC half in between counts as well, unless request_update changes the count.
bool VSyncTimer::realtime_update() const {
  return update_count_ == 0 && (video_flags() & VIDEO_REALTIME_PALETTE);
}

void VSyncTimer::bind() {
  bus_ = table_get<SystemBus>(MT_SYSTEM_BUS);
  pic_ = table_get<InterruptController>(MT_INTERRUPTS);
  auto* palette = display(MT_DISPLAY_PALETTE);
  // The palette device gives the address of its flag word as an integer. line_event reads and
  // clears that word directly, and a null pointer turns its check off.
  palette_flags_ = palette ? reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(palette->op_2(0))) : nullptr;
}

// The rate is a divisor: a record without one, or with 0, counts as 100.
void VSyncTimer::compute_timing() {
  uint32_t rate = VSYNC_DEFAULT_RATE;
  auto* status = table_get<DisplayStatus>(MT_DISPLAY_STATUS);
  if (DisplayStatusRecord* record = status ? status->record() : nullptr)
    if ((record->flags & RATE_VALID) && record->rate != 0) rate = record->rate;
  // The default rate of 100 gives 16885376 for the display, 1688328 for VSYNC, 42213 for a line
  // and 21106 for half a line, each rounded down.
  state_.display_period = VSYNC_DISPLAY_UNITS / rate;
  state_.vsync_period = VSYNC_VSYNC_UNITS / rate;
  state_.line_period = state_.display_period / VSYNC_LINES;
  state_.half_line = state_.line_period / 2;
}

void VSyncTimer::power_on() {
  state_ = VSyncState{};
  bind();
  // -1 stops the countdown: no frame updates the screen until request_update sets 1, which the
  // next start_display brings to 0.
  update_count_ = -1;
  state_.lines = {0, VSYNC_LINES};
  compute_timing();
}

// Serves both as the host's reset callback and as a direct call, hence the void pointer. The
// periods and the line counts are left alone.
uint32_t PDX_CALL VSyncTimer::reset_handler(void* self) {
  VSyncState& state = static_cast<VSyncTimer*>(self)->state_;
  state.in_vsync = 0;
  state.text_count = state.graphic_count = state.blank_count = 0;
  state.irq_armed = 0;
  return 0;
}

void VSyncTimer::attach_handlers() {
  if (bus_) {
    PortHandler out{&VSyncTimer::port_write, this};
    bus_->add_port_write_range(PORT_CRT_IRQ, PORT_CRT_IRQ, 1, &out);
    bus_->set_port_write(PORT_CRT_IRQ, &out);
    EventHandler frame{&VSyncTimer::frame_event, this};
    // Creation comes first because scheduling needs the handle in frame_. The line event is only
    // created here; start_display arms it.
    bus_->create_event(&frame_, &frame);
    bus_->schedule(frame_.handle, VSYNC_FIRST_FRAME, SCHEDULE_AFTER);
    EventHandler line{&VSyncTimer::line_event, this};
    bus_->create_event(&line_, &line);
  }
  if (auto* notifier = table_get<ResetNotifier>(MT_RESET)) {
    EventHandler on_reset{&VSyncTimer::reset_handler, this};
    notifier->add_reset_handler(&on_reset);
  }
}

bool VSyncTimer::on_event(int32_t code) {
  switch (code) {
    case EVENT_POWER_ON:
      power_on();
      return true;
    case EVENT_DISPLAY_START:
      // An event already pending keeps its old delay; the new periods apply from the next time one
      // is armed.
      compute_timing();
      reset_handler(this);
      return true;
    case EVENT_DEVICE_RESET:
      reset_handler(this);
      return true;
    case EVENT_ATTACH:
      attach_handlers();
      return true;
    case EVENT_DISPLAY_REFRESH:
      refresh();
      return true;
    default:
      return false;
  }
}

void VSyncTimer::reset() {
  power_on();
  reset_handler(this);
  if (!bus_) return;
  // A line event left over from the interrupted frame would otherwise go on counting in the fresh
  // state.
  bus_->schedule(line_.handle, EVENT_IDLE, SCHEDULE_CANCEL);
  bus_->schedule(frame_.handle, VSYNC_FIRST_FRAME, SCHEDULE_AFTER);
}

void VSyncTimer::attach() {
  bind();
  attach_handlers();
  refresh();
}

void VSyncTimer::refresh() {
  if (auto* lines = display(MT_DISPLAY_MODE_B)) lines->op_7();
  if (auto* graphics = table_get<GraphicsIface>(MT_GRAPHICS)) graphics->refresh();
  if (auto* lines = display(MT_DISPLAY_LINES)) lines->op_5();
  if (auto* frame = display(MT_DISPLAY_FRAME)) frame->op_5();
}

uint32_t PDX_CALL VSyncTimer::port_write(void* self, uint32_t, uint32_t, uint8_t*) {
  static_cast<VSyncTimer*>(self)->state_.irq_armed = 1;
  return PORT_HANDLED;
}

void VSyncTimer::start_vsync() {
  bus_->schedule(frame_.handle, static_cast<int32_t>(state_.vsync_period), SCHEDULE_AFTER);
  state_.in_vsync = 1;
  if (realtime_update())
    if (auto* lines = display(MT_DISPLAY_LINES)) lines->op_2(LINES_VSYNC);
  if (state_.irq_armed) {
    // Disarming makes the interrupt one-shot: the port must be written again before another VSYNC
    // raises it.
    state_.irq_armed = 0;
    if (pic_) pic_->raise(VSYNC_IRQ_LINE);
  }
  state_.blank_count = VSYNC_BLANK_IN_VSYNC;
}

void VSyncTimer::start_display() {
  bus_->schedule(frame_.handle, static_cast<int32_t>(state_.display_period), SCHEDULE_AFTER);
  if (auto* frame = display(MT_DISPLAY_FRAME)) frame->op_1(0);
  state_.in_vsync = 0;
  // A count of -1 is not touched. Otherwise each display start takes one off, and a drop below 0
  // reloads sync - 1. With a sync of 3 the count runs 0, 2, 1, 0, so every third frame updates;
  // with 1 it stays at 0 and each frame does.
  if (update_count_ >= 0 && --update_count_ < 0) {
    uint32_t sync = 0;
    if (auto* video = table_get<VideoIface>(MT_VIDEO)) sync = video->settings_block()->sync;
    update_count_ = static_cast<int32_t>(video_clamp_sync(sync)) - 1;
  }
  display_start_ = bus_->now();
  if (update_count_ == 0) {
    auto* lines = display(MT_DISPLAY_LINES);
    if (video_flags() & VIDEO_REALTIME_PALETTE) {
      // Real-time frames are followed line by line through line_event; other update frames get a
      // single op_3 call.
      state_.lines.count = 0;
      if (lines) lines->op_2(LINES_FRAME);
      bus_->schedule(line_.handle, static_cast<int32_t>(state_.line_period), SCHEDULE_AFTER);
    } else if (lines) {
      lines->op_3();
    }
  }
  auto* status = table_get<DisplayStatus>(MT_DISPLAY_STATUS);
  DisplayStatusRecord* record = status ? status->record() : nullptr;
  // Doubled because status spends two reads on a pulse: a count of 2 loads 4.
  state_.text_count = record ? 2u * record->counts[0] : 0;
  state_.graphic_count = record ? 2u * record->counts[1] : 0;
  state_.blank_count = VSYNC_BLANK_IN_DISPLAY;
}

uint32_t PDX_CALL VSyncTimer::frame_event(void* self) {
  VSyncTimer* timer = static_cast<VSyncTimer*>(self);
  if (!timer->bus_) return 0;
  if (timer->state_.in_vsync)
    timer->start_display();
  else
    timer->start_vsync();
  return 0;
}

uint32_t PDX_CALL VSyncTimer::line_event(void* self) {
  VSyncTimer* timer = static_cast<VSyncTimer*>(self);
  if (!timer->bus_) return 0;
  VSyncState& state = timer->state_;
  timer->last_line_ = timer->bus_->now();
  ++state.lines.count;
  // At the limit the event is not re-armed and rests until start_display sets the count to 0 and
  // schedules it again.
  if (state.lines.count >= state.lines.limit) return 0;
  timer->bus_->schedule(timer->line_.handle, static_cast<int32_t>(state.line_period), SCHEDULE_AFTER);
  if (timer->palette_flags_ && (*timer->palette_flags_ & PALETTE_CHANGED)) {
    *timer->palette_flags_ &= ~PALETTE_CHANGED;
    if (auto* lines = timer->display(MT_DISPLAY_LINES)) lines->op_2(static_cast<int32_t>(state.lines.count));
  }
  return 0;
}

// Reading changes the state. While the countdown runs, the VSYNC bit is the real state, flipped
// when the remainder is odd: outside VSYNC a countdown of 4 reads set, clear, set, clear, and then
// the real state shows. The blank bit alternates likewise, 80 reads giving 40 pulses, and then
// stays clear. On real-time update frames it follows the clock instead, set from half a line after
// the last line event.
uint32_t VSyncTimer::status(uint32_t* countdown) {
  uint32_t value = 0;
  if (realtime_update()) {
    if (bus_ && bus_->now() - last_line_ >= state_.half_line) value |= VSYNC_STATUS_BLANK;
  } else if (state_.blank_count > 0) {
    if (--state_.blank_count & 1) value |= VSYNC_STATUS_BLANK;
  }
  bool vsync = state_.in_vsync != 0;
  if (*countdown > 0) {
    if (((--*countdown & 1) != 0) != vsync) value |= VSYNC_STATUS_VSYNC;
  } else if (vsync) {
    value |= VSYNC_STATUS_VSYNC;
  }
  return value;
}

// The periods come from the host's record, not from the stream, and the
// counters are kept in their ranges: a crafted stream can neither stop
// time (a period of 0 would re-arm an event at the same instant for ever)
// nor run the line event past the screen.
bool VSyncTimer::serialize(HostStream* stream) {
  if (stream->is_saving()) {
    // update_count_, last_line_ and display_start_ are not in the stream, so a load leaves them as
    // they are.
    int32_t words[2] = {frame_.delay, line_.delay};
    return addon_state_block(stream, words, sizeof words) && addon_state_block(stream, &state_, sizeof state_);
  }
  // Both parts are read into locals, so a failed read leaves the running state untouched.
  int32_t words[2];
  VSyncState loaded;
  if (!addon_state_block(stream, words, sizeof words) || !addon_state_block(stream, &loaded, sizeof loaded))
    return false;
  compute_timing();
  loaded.display_period = state_.display_period;
  loaded.vsync_period = state_.vsync_period;
  loaded.line_period = state_.line_period;
  loaded.half_line = state_.half_line;
  loaded.in_vsync = loaded.in_vsync ? 1 : 0;
  loaded.irq_armed = loaded.irq_armed ? 1 : 0;
  if (loaded.lines.limit != VSYNC_LINES_480) loaded.lines.limit = VSYNC_LINES;
  if (loaded.lines.count > loaded.lines.limit) loaded.lines.count = loaded.lines.limit;
  for (uint32_t* count : {&loaded.text_count, &loaded.graphic_count, &loaded.blank_count})
    if (*count > VSYNC_BLANK_IN_DISPLAY) *count = VSYNC_BLANK_IN_DISPLAY;
  state_ = loaded;
  // The longest delay a frame event is armed with. At a rate of 100 that is the display period,
  // 16885376; at 240 the period is only 7035573 and the first frame's 8384000 is longer.
  uint32_t frame_longest = state_.display_period > VSYNC_FIRST_FRAME ? state_.display_period : VSYNC_FIRST_FRAME;
  // A frame that must go on is never left idle.
  addon_state_rearm(bus_, &frame_, words[0] == EVENT_IDLE ? static_cast<int32_t>(frame_longest) : words[0],
                    frame_longest);
  addon_state_rearm(bus_, &line_, state_.lines.count < state_.lines.limit ? words[1] : EVENT_IDLE, state_.line_period);
  return true;
}
