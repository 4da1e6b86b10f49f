#include "video/video.h"

int32_t video_vsync_hz = 60;
void video_init(uint8_t*, int32_t, int32_t) {}
void video_reset() { video_vsync_hz = 60; }
void video_free() {}
void video_set_brightness(int32_t) {}
void video_build_color_tables() {}
void video_select_line_ops() {}
int video_render_frame() { return 1; }
