#include "devices/keyboard.h"

// Interim until the keyboard is modelled: it does nothing and registers no ports.

std::atomic<int32_t> kbd_poll_interval{50};
void kbd_init() {}
void kbd_reset() { kbd_poll_interval = 50; }
void kbd_shutdown() {}
void kbd_sync_acquire() {}
void kbd_tick() {}
void kbd_poll() {}
void kbd_poll_system_keys() {}
void kbd_save_keymaps() {}
