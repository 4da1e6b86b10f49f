// The frame renderer: decides whether the guest display changed since the
// last shown frame, chooses a line blitter per layer, draws both layers into
// the locked render surface and presents it. Runs on the emulation thread.
#pragma once

#include <atomic>
#include <cstdint>

// 1 while a thread uses the render surface: the renderer and the repaint
// skip their work when it is taken, captures wait for it.
extern std::atomic<uint8_t> video_render_busy;

// 0 when a frame was shown on the host, non-zero when nothing was shown.
int video_render_frame();
// Recomputes the layout when it changed and chooses the blitters.
void video_prepare_layers();

// The render-busy flag: one atomic test-and-set, released by a store.
bool video_try_take_render();
// Waits (1 ms between tries) until the flag can be taken.
void video_take_render();
void video_release_render();
