// The keyboard.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> kbd_poll_interval;
void kbd_init();
void kbd_reset();
void kbd_shutdown();
void kbd_sync_acquire();
void kbd_tick();
void kbd_poll();
void kbd_poll_system_keys();
void kbd_save_keymaps();

// State-file chunks: none yet (interim).
inline int kbd_save_state() { return 0; }
inline int kbd_load_state() { return 0; }
