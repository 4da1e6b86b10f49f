#include "devices/mouse.h"

std::atomic<int32_t> mouse_capture_request;
void mouse_init() {}
void mouse_reset() {}
void mouse_shutdown() {}
void mouse_sync_acquire() {}
void mouse_poll() {}
bool mouse_is_captured() { return false; }
void mouse_capture_on() {}
void mouse_capture_off() {}
bool mouse_cursor_in_client() { return false; }

// Interim until the mouse protocol is modelled: it answers as an absent device.
uint8_t mouse_port_read() { return 0xFF; }
void mouse_port_strobe(uint32_t) {}
