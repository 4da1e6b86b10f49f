#include "video/frame_pacing.h"
#include "machine/scheduler.h"
#include "video/video.h"

int32_t video_vsync_count;
int32_t video_frames_shown;
int32_t video_frame_counter;
int32_t video_skip_count;

// Until the frame renderer exists the retrace only keeps its period.
void emu_vsync_event(int32_t) {
  sched_arm(SCHED_SLOT_VSYNC, 1.0 / video_vsync_hz, 0);
  video_vsync_count += 1;
}
void emu_vsync_end_event(int32_t) {}
