// Layer layout and line blitters: the CRTC registers turned into a placement
// of each layer on the render surface (pixels, lines, destination offsets,
// first VRAM byte), and one small blitter per kind of layer that fills the
// scan-out parameters and calls its converter.
#pragma once

#include <cstdint>

// VRAM bytes per line of both layers (vram_layer_pitch).
void video_compute_pitch();
// The placement of both layers (video_layer_width ... video_layer_vcentre).
void video_compute_layout();

// Line blitters, called with the layer number while the render surface is
// locked (video_surface_base). Each clips its rectangle to the surface.
void video_blit_16(int32_t layer);
void video_blit_16_front(int32_t layer);
void video_blit_32k(int32_t layer);
void video_blit_32k_front(int32_t layer);
void video_blit_single_32k(int32_t layer);
void video_blit_single_256(int32_t layer);

// What the blitters of both CRTCs choose by: the layer's zoom is 1 x 1 or
// 2 x 2; it is drawn with scan lines (Scanlines on, vertical zoom above 1,
// a 15 kHz timing); the 32768-colour table from an entry, or null before it
// is built for the host width; the layer's byte-pair table.
bool video_layer_one_by_one(int32_t layer);
bool video_layer_two_by_two(int32_t layer);
bool video_layer_scan_lines(int32_t layer);
const void* video_colours_from(uint32_t entry);
const void* video_pair_table(int32_t layer);

// Calls `slot` of the table in use with scanout_params and `dest` at the
// surface position dst_x, dst_y (bytes, as the layer offsets), after
// bounding `pixels` and `lines` so that the converter writes only inside the
// render surface (video_surface_width x (video_surface_height + 16) pixels at
// `pitch`); nothing is drawn when the position lies outside it. zoom_h and
// zoom_v are the zooms the slot applies.
void video_scanout_clipped(int slot, int32_t dst_x, int32_t dst_y, uint32_t zoom_h, uint32_t zoom_v);
