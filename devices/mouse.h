// The mouse on the pad ports, and the capture of the host mouse.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t MOUSE_STATE_SIZE = 28;

// Negative: release, positive: capture; bit 0: act even outside the guest screen.
extern std::atomic<int32_t> mouse_capture_request;
void mouse_init();
void mouse_reset();
void mouse_shutdown();
int mouse_save_state();
int mouse_load_state();

// GUI thread (mouse_poll also from the emulation thread).
void mouse_acquire(bool active);
void mouse_sync_acquire();
void mouse_poll();
void mouse_request_capture_toggle();
bool mouse_is_captured();
void mouse_capture_on();
void mouse_capture_off();
void mouse_clip_to_client();
bool mouse_cursor_in_client();

// The mouse's answer on a pad port: motion nibble in bits 0-3, the buttons
// (active low) in bits 4 and 5.
uint8_t mouse_port_read();
// Every port 0x4D6 write, after the pads took it.
void mouse_port_strobe(uint32_t value);
// The slot event of a mouse sequence (argument 16 or 17).
void mouse_timeout_event(int32_t argument);
constexpr int32_t MOUSE_TIMEOUT_ARGUMENT = 16;
