// The frame pipeline: the frame bitmap the composition fills, its hand-off
// to the drawing thread, the scaled presentation into the host window with
// the status overlay, the window's size and full screen, screen captures and
// the state thumbnail.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/whw/include/whw_call.h"

// The outside scaler's entry: scales the frame into the rectangle
// (x, y, w, h) of the client bitmap, both bottom-up 32-bit.
using VantroMemoryScreenFn = void (*)(const uint8_t* line_changed, uint32_t* client_bits, int client_width,
                                      int client_height, int x, int y, int w, int h, const uint32_t* frame_bits,
                                      int frame_width, int frame_height);

// A new frame size: the pipeline restarts around the resized window.
void vid_frame_resize(int width, int height);
// At a drawn VSYNC: composes and presents, or hands the frame to the
// drawing thread, or drops it while that thread is busy.
void vid_frame_end();
// Stops the pipeline and frees its bitmaps.
void vid_frame_free();
void vid_draw_start();
void vid_draw_stop();
// Sizes the host window for the frame and the settings, then starts the
// pipeline.
void vid_resize_window();
// On the emulation thread at every tick: a restart a "Disp" click asked for.
void vid_present_tick();

// The smoothing filter: scales the frame (sw × sh, bottom-up) into the
// rectangle (x, y, w, h) of the client bitmap (cw × ch, bottom-up),
// building the rows whose source lines are marked in changed.
void vid_smooth(const uint32_t* frame, int sw, int sh, uint32_t* client, int cw, int ch, int x, int y, int w, int h,
                const uint8_t* changed);

// A bottom-up 32-bit picture as a 24-bit BMP file; false when the file
// cannot be written.
bool vid_capture_bmp(const uint32_t* bits, int width, int height, const std::string& path);
// The quarter-size picture of the frame into the thumbnail path of a state
// slot (0-9).
void vid_write_thumbnail(uint32_t slot);

// Status items.
void WHW_CALL vid_disp_item_click();
int WHW_CALL vid_disp_item_text(char* out);
void WHW_CALL vid_capture_click();
int WHW_CALL vid_capture_text(char* out);
