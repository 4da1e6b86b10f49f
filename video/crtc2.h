// The second, high-resolution CRTC. Until it is modelled the picture never
// comes from it.
#pragma once

#include <cstdint>

// Its state block, saved whole in chunk "VIDEOHW".
constexpr uint32_t VIDEO_CRTC2_BLOCK_SIZE = 7552;
// Offsets in the block read outside the second CRTC's own code.
constexpr uint32_t CRTC2_LAYER_COUNT = 2096;
constexpr uint32_t CRTC2_LAYER0_MODE = 2100;

extern uint8_t video_crtc2_present;  // the CRTC exists on this machine
extern int32_t video_crtc2_active;   // the picture comes from it
extern uint8_t* video_crtc2_block;   // null when absent

void video_set_crtc2_active(int32_t on);
void video_crtc2_prepare();
