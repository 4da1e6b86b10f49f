// The mouse on the pad ports.
#pragma once

#include <atomic>
#include <cstdint>

// Negative: release, positive: capture; bit 0: act even outside the guest screen.
extern std::atomic<int32_t> mouse_capture_request;
void mouse_init();
void mouse_reset();
void mouse_shutdown();
void mouse_sync_acquire();
void mouse_poll();
bool mouse_is_captured();
void mouse_capture_on();
void mouse_capture_off();
bool mouse_cursor_in_client();
// The mouse's answer on a pad port: motion nibble in bits 0-3, the buttons
// (active low) in bits 4 and 5.
uint8_t mouse_port_read();
// Every port 0x4D6 write, after the pads took it.
void mouse_port_strobe(uint32_t value);

// State-file chunks: none yet (interim).
inline int mouse_save_state() { return 0; }
inline int mouse_load_state() { return 0; }
