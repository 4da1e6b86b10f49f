// VSYNC events and frame skipping.
#pragma once

#include <cstdint>

extern int32_t video_vsync_count;
extern int32_t video_frames_shown;
extern int32_t video_frame_counter;
extern int32_t video_skip_count;
void emu_vsync_event(int32_t argument);
void emu_vsync_end_event(int32_t argument);
