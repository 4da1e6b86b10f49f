// Frame pacing. While the emulation keeps up with real time every frame is
// drawn; while it runs late one frame in eight is drawn, at most five per
// real second, so a slow host spends its time on the emulation.
#include "video/frame_pacing.h"

#include "machine/board.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "video/palette.h"
#include "video/sprite.h"
#include "video/video.h"

int32_t video_vsync_rendered;
int32_t video_skip_count;
int32_t video_frame_counter;
int32_t video_frames_shown;
int32_t video_vsync_count;
FrameRenderer video_frame_renderer = video_render_frame;

namespace {

constexpr double VSYNC_LENGTH_SECONDS = 1.0 / 600;
constexpr int32_t LATE_FRAMES_SKIPPED = 6;    // a late frame is drawn after more than this many
constexpr int32_t LATE_FRAMES_PER_SECOND = 4;  // late frames drawn while the counter is at most this
constexpr uint32_t FULL_SPEED_TOLERANCE = 1;   // FullSpeed bit 0: 1 ms more before a frame is late

// Draws; true when the frame was shown, which the per-second count records.
bool draw() {
  if (video_frame_renderer() != 0) return false;
  video_frames_shown += 1;
  return true;
}

void frame_decision(uint32_t now) {
  int32_t rate = settings.FrameRate;
  if (rate > 0) {
    video_frame_counter += 1;
    if (video_frame_counter >= rate) {
      draw();
      video_frame_counter = 0;
    }
    return;
  }
  // Both times come from the wrapping millisecond clock.
  uint32_t deadline = emu_ms_elapsed + (static_cast<uint32_t>(settings.FullSpeed) & FULL_SPEED_TOLERANCE);
  bool late = static_cast<int32_t>(now - deadline) > 0;
  if (!late) {
    draw();
    video_skip_count += 1;
  } else if (video_skip_count <= LATE_FRAMES_SKIPPED) {
    video_skip_count += 1;
  } else {
    if (video_frame_counter <= LATE_FRAMES_PER_SECOND && draw()) video_frame_counter += 1;
    video_skip_count = 0;
  }
}

}  // namespace

void emu_vsync_event(int32_t) {
  if (settings.ChaseHQmode) {
    video_palette_snapshot();
    video_palette_replicate();
  }
  video_in_vsync = 1;
  pic_raise_irq(VIDEO_VSYNC_IRQ);
  sched_arm(SCHED_SLOT_VSYNC_END, VSYNC_LENGTH_SECONDS, 0);
  // The frequency is read now: a CRTC change takes effect from the
  // following frame.
  sched_arm(SCHED_SLOT_VSYNC, 1.0 / video_vsync_hz, 0);
  video_vsync_count += 1;
  uint32_t now = host_time_ms();
  // With sprites on the frame is drawn before the controller flips its page;
  // otherwise at the end of the retrace, after the guest's VSYNC handler.
  if (!sprite_enabled()) {
    video_vsync_rendered = 0;
    sprite_on_vsync();
    return;
  }
  video_vsync_rendered = 1;
  frame_decision(now);
  sprite_on_vsync();
}

void emu_vsync_end_event(int32_t) {
  uint32_t now = host_time_ms();
  if (!video_vsync_rendered) frame_decision(now);
  video_in_vsync = 0;
  if (settings.ChaseHQmode) video_palette_reload();
}

void emu_set_frame_skip(int32_t n) { settings.FrameRate = n; }

void emu_set_video_blitter(int32_t n) {
  settings.VideoBlitter = n;
  video_invalidate();
}
