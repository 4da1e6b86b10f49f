// The keyboard: host keys through two key maps into the guest keyboard
// controller at ports 0x600-0x604 (IRQ 1), with key repeat, thumb shift,
// the emulator's system keys and keys typed at reset.
#pragma once

#include <atomic>
#include <cstdint>

#include "machine/io_bus.h"

// The key maps in the program folder, of the normal and the thumb-shift layout.
constexpr const char* KBD_KEYMAP_FILE = "key.def";
constexpr const char* KBD_KEYMAP_THUMB_FILE = "key_o.def";
constexpr int KBD_KEYMAP_SIZE = 512;  // normal half, then the alternate half
constexpr uint32_t KBD_STATE_SIZE = 308;
constexpr int KBD_RESET_KIND_COUNT = 14;
// The system key (SystemKey1) that switches between full screen and the window.
constexpr int KBD_SYSTEM_KEY_FULL_SCREEN = 1;

// Poll period of the host keyboard in ms (emulation thread).
extern std::atomic<int32_t> kbd_poll_interval;
// key.def and key_o.def as loaded (the settings page edits them).
extern uint8_t kbd_keymap[KBD_KEYMAP_SIZE];
extern uint8_t kbd_keymap_thumb[KBD_KEYMAP_SIZE];
// The settings page's key-capture dialog is open: the poll drops events.
extern std::atomic<bool> kbd_key_capture_open;

void kbd_init();
void kbd_reset();
void kbd_shutdown();
int kbd_save_state();
int kbd_load_state();
void kbd_load_keymaps();
void kbd_save_keymaps();
// The default map of a Japanese 106/109-key keyboard: layout 0 for key.def,
// 1 (thumb shift) for key_o.def.
void kbd_default_keymap(int layout, uint8_t map[KBD_KEYMAP_SIZE]);
// The first start gives a program folder without key.def or key_o.def the
// default map in its place, in the file and in memory; a map there is kept.
void kbd_install_default_keymaps();

// The keyboard's rows of the static port lists.
extern const PortMapReadEntry KBD_PORT_READS[];
extern const PortMapWriteEntry KBD_PORT_WRITES[];
uint32_t kbd_read_data(uint32_t port, uint32_t size);
void kbd_write_data(uint32_t port, uint32_t value, uint32_t size);
uint32_t kbd_read_status(uint32_t port, uint32_t size);
void kbd_write_command(uint32_t port, uint32_t value, uint32_t size);
uint32_t kbd_read_irq_status(uint32_t port, uint32_t size);
void kbd_write_irq_enable(uint32_t port, uint32_t value, uint32_t size);

// Emulation thread.
void kbd_poll();
void kbd_tick();
void kbd_poll_system_keys();

// GUI thread.
void kbd_acquire(bool active);
void kbd_sync_acquire();
// Arms a reset-key string (kind 0-13) for the following reset command.
void kbd_type_reset_keys(int kind);
// The last key pressed since the previous call, 0 for none.
uint8_t kbd_read_captured_key();
void kbd_set_right_shift(bool down);
// Types a guest key (press and release) when the keyboard is idle.
void kbd_queue_key_pair(uint8_t code);
