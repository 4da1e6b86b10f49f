// The two uPD7220 display controllers: the text GDC (60h, 62h) and the
// graphics GDC (A0h, A2h), as far as software and the BIOS use them.
// Commands take effect at once.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

class StateWriter;
class StateReader;

constexpr uint32_t GDC_LOG_SIZE = 512;
constexpr uint32_t GDC_READ_SIZE = 5;
constexpr uint32_t GDC_PRAM_SIZE = 16;
constexpr uint32_t GDC_DRAW_BUSY_READS = 20;

// Offsets in the graphics GDC's params.
constexpr int GP_SYNC = 0;
constexpr int GP_PITCH = 8;
constexpr int GP_CSRFORM = 9;
constexpr int GP_VECTW = 12;
constexpr int GP_TEXTW = 23;
constexpr int GP_CSRW = 31;
constexpr int GP_ZOOM = 34;
constexpr int GP_SIZE = 35;

// Status bits.
constexpr uint8_t GDC_STATUS_DATA_READY = 0x01;
constexpr uint8_t GDC_STATUS_FIFO_FULL = 0x02;
constexpr uint8_t GDC_STATUS_FIFO_EMPTY = 0x04;
constexpr uint8_t GDC_STATUS_DRAWING = 0x08;
constexpr uint8_t GDC_STATUS_GRAPHICS = 0x80;

struct GdcState {
  uint8_t log[GDC_LOG_SIZE];
  uint8_t last_command;
  uint32_t log_count;
  uint32_t param_count;
  uint32_t read_pos;
  uint32_t read_size;
  uint8_t pram[GDC_PRAM_SIZE];
  // Text GDC.
  uint8_t csrform[3];
  uint8_t csrw[3];
  uint8_t pitch;
  // Graphics GDC: sync, pitch, csrform, vectw, textw, csrw, zoom.
  uint8_t params[GP_SIZE];
  uint8_t read_buf[GDC_READ_SIZE];
  uint8_t wdat_mode;
  uint32_t draw_busy;
};

extern GdcState gdc_text;
extern GdcState gdc_gfx;

void gdc_reset();

// Port handlers.
uint8_t WHW_CALL gdc_master_status();        // IN 60h
uint8_t WHW_CALL gdc_master_read();          // IN 62h
void WHW_CALL gdc_master_param(uint8_t v);   // OUT 60h
void WHW_CALL gdc_master_command(uint8_t v); // OUT 62h
uint8_t WHW_CALL gdc_slave_status();         // IN A0h
uint8_t WHW_CALL gdc_slave_read();           // IN A2h
void WHW_CALL gdc_slave_param(uint8_t v);    // OUT A0h
void WHW_CALL gdc_slave_command(uint8_t v);  // OUT A2h
// Draws a figure or character into graphics VRAM (GCHRD, VECTE).
void gdc_draw();

void gdc_text_save(StateWriter& out);
void gdc_text_load(StateReader& in);
void gdc_gfx_save(StateWriter& out);
void gdc_gfx_load(StateReader& in);
