#include "video/crtc2.h"

uint8_t video_crtc2_present;
int32_t video_crtc2_active;
uint8_t* video_crtc2_block;

// The guest cannot switch the picture over yet.
void video_set_crtc2_active(int32_t) {}
void video_crtc2_prepare() {}
