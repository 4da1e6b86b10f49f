/*
 * Keeps the plug-in's single host record and wraps its optional callbacks, so callers can read
 * switches or show a message without testing for a missing service first.
 */
#include "plugins/whw/display/vidora_host.h"

VidoraHost vid_host;

uint8_t vid_read_memory_switch(uint32_t index) {
  return vid_host.memory_switch_read ? vid_host.memory_switch_read(index) : 0;
}

void vid_write_memory_switch(uint32_t index, uint8_t value) {
  if (vid_host.memory_switch_write) vid_host.memory_switch_write(index, value);
}

uint8_t vid_read_dip_switch(uint32_t index) { return vid_host.dip_switch_read ? vid_host.dip_switch_read(index) : 0; }

void vid_show_message(const char* text) {
  if (vid_host.show_message) vid_host.show_message(text);
}
