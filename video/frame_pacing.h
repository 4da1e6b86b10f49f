// The vertical retrace and the frame decision: the VSYNC event (slot 13)
// raises interrupt 11 once per frame at the CRTC's vertical frequency, the
// end-of-VSYNC event (slot 12) ends the retrace 1/600 s later, and once per
// frame one of them decides whether the frame is drawn.
#pragma once

#include <cstdint>

// 1 when this frame was decided at its VSYNC event (sprites on), 0 when the
// end-of-VSYNC event decides it.
extern int32_t video_vsync_rendered;
// Frames since the last frame drawn while late; 50 after each real second.
extern int32_t video_skip_count;
// FrameRate > 0: VSYNCs counted towards the divider; automatic: late frames
// drawn this second.
extern int32_t video_frame_counter;
extern int32_t video_frames_shown;  // frames shown on the host this second
extern int32_t video_vsync_count;   // VSYNC events this second

// What a frame decision calls to draw: 0 when a frame was shown. The
// renderer; replaceable so a test can watch the decisions.
using FrameRenderer = int (*)();
extern FrameRenderer video_frame_renderer;

void emu_vsync_event(int32_t argument);
void emu_vsync_end_event(int32_t argument);
// The front-end's frame-skip menu: 0 automatic, n > 0 every n-th frame.
void emu_set_frame_skip(int32_t n);
// The front-end's blitter menu: 0 normal, 1 hardware stretching.
void emu_set_video_blitter(int32_t n);
