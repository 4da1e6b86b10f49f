// The keyboard plug-in: entry, the 8251 ports, the host key hook, the tick
// that delivers one key code at a time, and the map in section KEY.
//
// Ports: OUT 41h key_data_write, OUT 43h key_command_write,
//        IN 41h key_data_read, IN 43h key_status_read.
// Callbacks: on_reset key_reset, on_bios_init key_bios_init,
//            on_host_key key_host_hook, on_tick key_tick, on_exit key_exit.
#include "plugins/whw/key/key.h"

#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "platform/profile.h"
#include "plugins/whw/common/settings_file.h"
#include "plugins/whw/include/whw_exports.h"
#include "plugins/whw/key/key_setting_dialog.h"
#include "plugins/whw/key/key_tables.h"

KeyPlugin key;

namespace {

constexpr uint32_t PORT_DATA = 0x41;
constexpr uint32_t PORT_COMMAND = 0x43;
constexpr const char* SECTION = "KEY";
constexpr size_t TBL_LENGTH = 32;
constexpr uint32_t TBL_ROWS = 16;
constexpr uint32_t TBL_ROW_ENTRIES = 16;
constexpr uint32_t SHIFT_FIX_AFTER_RESET = 3;
constexpr uint32_t SHIFT_FIX_MAX = 5;
constexpr uint32_t PAUSE_RELEASE_US = 200000;
constexpr uint32_t LPARAM_EXTENDED = 1u << 24;
constexpr uint32_t LPARAM_WAS_DOWN = 1u << 30;
constexpr uint32_t VK_CAPS_JP = 0xF0;  // 英数
constexpr uint32_t VK_KANA_JP = 0xF2;  // カタカナ
// A PC-98 keyboard on the host: type 7 with one of these subtypes.
constexpr int PC98_KEYBOARD_TYPE = 7;
constexpr int PC98_SUBTYPE_FIRST = 0x0D01;
constexpr int PC98_SUBTYPE_LAST = 0x0D06;
constexpr const char* VERSION_TEXT = "KEY 02/02/05 ryt";

std::string tbl_key(uint32_t row) {
  char name[8];
  std::snprintf(name, sizeof name, "TBL%X0", row);
  return name;
}

// The map codes whose held keys the host's auto-repeat must not repeat:
// XFER, vf.1-vf.5, the function keys and the shift keys.
bool never_repeats(uint32_t code) {
  return code == 0x38 || (code >= 0x52 && code <= 0x56) || (code >= 0x62 && code <= 0x6B) ||
         (code >= 0x70 && code <= 0x74);
}

uint32_t keypad_substitute(uint32_t virtual_key) {
  for (const key_tables::MapRow& row : key_tables::KEYPAD_SUBSTITUTION)
    if (row.virtual_key == virtual_key) return row.code;
  return 0;
}

// A full ring keeps what it holds and drops the new event.
void queue_event(uint32_t virtual_key, uint32_t down) {
  uint32_t write = key.write_index.load(std::memory_order_relaxed);
  if (write - key.read_index.load(std::memory_order_acquire) >= KEY_RING_SIZE) return;
  key.ring_code[write % KEY_RING_SIZE] = virtual_key;
  key.ring_down[write % KEY_RING_SIZE] = down;
  key.write_index.store(write + 1, std::memory_order_release);
}

bool ring_empty() {
  return key.read_index.load(std::memory_order_acquire) == key.write_index.load(std::memory_order_acquire);
}

void WHW_CALL key_data_write(uint8_t) {
  if (key.command & COMMAND_TXEN) {
    key.status |= STATUS_TXEMPTY;
    key.reply = REPLY_ACK;
  }
}

void WHW_CALL key_command_write(uint8_t value) {
  key.command = value;
  if (!(value & COMMAND_TXEN)) key.status &= static_cast<uint8_t>(~STATUS_TXEMPTY);
  if (value & COMMAND_INTERNAL_RESET) {
    key.status = STATUS_TXRDY;
    key.reply = 0;
    key.command = COMMAND_AFTER_RESET;
  }
}

uint8_t WHW_CALL key_data_read() {
  uint8_t value = key.rx_data;
  if (key.reply) {
    value = key.reply;
    key.reply = 0;
  }
  key.status &= static_cast<uint8_t>(~STATUS_RXRDY);
  return value;
}

uint8_t WHW_CALL key_status_read() { return key.status; }

void WHW_CALL key_host_hook(uint32_t down, uint32_t virtual_key, uint32_t lparam) {
  uint32_t v = virtual_key & 0xFF;
  key.tick_delay = 0;
  if (down && !key.pc98_keyboard) {
    if (key.buffer_fresh) {
      key.buffer_fresh = 0;
    } else if ((lparam & LPARAM_WAS_DOWN) && v != VK_CAPS_JP && v != VK_KANA_JP && never_repeats(key.key_map[v])) {
      return;
    }
  } else {
    key.buffer_fresh = 0;
  }
  if (key.pc98_keyboard || (lparam & LPARAM_EXTENDED)) {
    queue_event(v, down);
    return;
  }
  if (uint32_t substitute = keypad_substitute(v)) {
    // Windows wraps a keypad key typed with SHIFT and Num Lock on in a
    // released and pressed SHIFT; the guest must see SHIFT held throughout.
    std::lock_guard<std::mutex> guard(key.ring_lock);
    if (ring_empty()) {
      if (down) {
        queue_event(VK_SHIFT, 1);
        if (key.shift_fix_count < SHIFT_FIX_MAX) ++key.shift_fix_count;
      }
    } else {
      for (uint32_t i = key.read_index; i != key.write_index; ++i) {
        uint32_t slot = i % KEY_RING_SIZE;
        if (key.ring_code[slot] == VK_SHIFT && !key.ring_down[slot]) {
          key.ring_down[slot] = 1;
          break;
        }
      }
    }
    queue_event(substitute, down);
    return;
  }
  if (v == VK_SHIFT && !down) key.tick_delay = key.shift_fix_count;
  queue_event(v, down);
}

void WHW_CALL key_ready_event(uint32_t) {
  key.rx_data |= CODE_RELEASE;
  key.raise_master_irq(1);
}

// A toggle key changes its state bit on each press; its press is sent as a
// release when the state goes off.
void toggle(uint8_t bit, uint8_t code) {
  if (key.shift_state & bit) key.rx_data = code | CODE_RELEASE;
  key.shift_state ^= bit;
}

void WHW_CALL key_tick() {
  if (ring_empty()) return;
  // The hook clears the delay at any moment: only a value still above zero
  // is taken down, in one compare-and-swap, so it never wraps.
  uint32_t delay = key.tick_delay.load();
  if (key.tick_delay_read) key.tick_delay_read();
  while (delay > 0)
    if (key.tick_delay.compare_exchange_weak(delay, delay - 1)) return;
  {
    std::lock_guard<std::mutex> guard(key.ring_lock);
    uint32_t read = key.read_index.load(std::memory_order_relaxed);
    uint32_t v = key.ring_code[read % KEY_RING_SIZE];
    bool down = key.ring_down[read % KEY_RING_SIZE] != 0;
    uint8_t code = static_cast<uint8_t>(key.key_map[v & 0xFF] & CODE_MASK);
    if (down) {
      key.rx_data = code;
      if (v == VK_PAUSE && key.add_timed_event) key.add_timed_event(0, PAUSE_RELEASE_US, key_ready_event);
      if (code == CODE_CAPS) toggle(SHIFT_CAPS, code);
      if (code == CODE_KANA) toggle(SHIFT_KANA, code);
    } else {
      key.rx_data = code | CODE_RELEASE;
    }
    key.status |= STATUS_RXRDY;
    key.read_index.store(read + 1, std::memory_order_release);
  }
  key.raise_master_irq(1);
}

void WHW_CALL key_reset() {
  key_load_map();
  key.shift_fix_count = SHIFT_FIX_AFTER_RESET;
  key.tick_delay = 0;
  int subtype = host_keyboard_type(1);
  key.pc98_keyboard = host_keyboard_type(0) == PC98_KEYBOARD_TYPE && subtype >= PC98_SUBTYPE_FIRST &&
                      subtype <= PC98_SUBTYPE_LAST;
}

// Entries are written as bytes, whatever a row read from other characters
// than hexadecimal digits gave them.
void write_map(ProfileFile& ini) {
  for (uint32_t row = 0; row < TBL_ROWS; ++row) {
    std::string text;
    for (uint32_t i = 0; i < TBL_ROW_ENTRIES; ++i) {
      char pair[4];
      std::snprintf(pair, sizeof pair, "%02X", key.key_map[row * TBL_ROW_ENTRIES + i] & 0xFF);
      text += pair;
    }
    ini.set_string(SECTION, tbl_key(row), text);
  }
}

ShowMessageFn host_message() { return key.host ? key.host->show_message : nullptr; }

// The map and the held shift keys in one save.
void WHW_CALL key_exit() {
  char flags[4];
  std::snprintf(flags, sizeof flags, "%02x", key.shift_state & SHIFT_SAVED);
  whw_settings_save(host_message(), key.ini_path, [&](ProfileFile& ini) {
    write_map(ini);
    ini.set_string(SECTION, "FLAGPTR", flags);
  });
}

}  // namespace

uint32_t key_default_code(uint32_t virtual_key) {
  for (const key_tables::MapRow& row : key_tables::DEFAULT_MAP)
    if (row.virtual_key == virtual_key) return row.code;
  return key_tables::KEY_NONE;
}

// Upper-case hexadecimal pairs; other characters are taken by the same
// arithmetic, not refused.
void key_load_map() {
  ProfileFile ini(key.ini_path);
  for (uint32_t row = 0; row < TBL_ROWS; ++row) {
    std::string value = ini.get_string(SECTION, tbl_key(row), "");
    for (uint32_t i = 0; i < TBL_ROW_ENTRIES; ++i) {
      uint32_t index = row * TBL_ROW_ENTRIES + i;
      if (value.size() != TBL_LENGTH) {
        key.key_map[index] = key_default_code(index);
        continue;
      }
      auto digit = [](char c) {
        int u = static_cast<unsigned char>(c);
        return static_cast<uint32_t>(u < 'A' ? u - 48 : u - 55);
      };
      key.key_map[index] = digit(value[i * 2]) * 16 + digit(value[i * 2 + 1]);
    }
  }
}

// The whole map in one save, under the ini file's lock.
void key_write_map() { whw_settings_save(host_message(), key.ini_path, write_map); }

// Only the bits the file is written with are taken back: a hand-edited
// value cannot leave SHIFT, GRPH or CTRL held with no key down.
uint8_t key_read_flagptr() {
  std::string value = profile_get_string(SECTION, "FLAGPTR", "00", key.ini_path);
  uint32_t flags = 0;
  for (char c : value) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) break;
    flags = (flags << 4 | static_cast<uint32_t>(d)) & 0xFF;
  }
  return static_cast<uint8_t>(flags & SHIFT_SAVED);
}

WHW_EXPORT int SetPath(const char* ini_path) {
  key.ini_path = ini_path ? ini_path : "";
  return static_cast<int>(key.ini_path.size()) + 1;
}

WHW_EXPORT int DeviceEntry(HostBlock* host) {
  key.host = host;
  key.cpu_regs = host->cpu_regs;
  key.action_queue = host->action_queue;
  key.main_memory = host->main_memory;
  key.read8_seg = host->read8_seg;
  key.read16_seg = host->read16_seg;
  key.write8_seg = host->write8_seg;
  key.write16_seg = host->write16_seg;
  key.bios_wait = host->bios_wait;
  key.raise_master_irq = host->pic->raise_master_irq;
  key.add_timed_event = host->scheduler ? host->scheduler->add_timed_event : nullptr;
  host->on_reset(key_reset);
  host->on_bios_init(key_bios_init);
  host->set_out_handler(PORT_DATA, key_data_write);
  host->set_out_handler(PORT_COMMAND, key_command_write);
  host->set_in_handler(PORT_DATA, key_data_read);
  host->set_in_handler(PORT_COMMAND, key_status_read);
  if (host->machine_config->no_bios == 0) key_bios_install();
  host->on_host_key(key_host_hook);
  host->on_tick(key_tick);
  host->on_exit(key_exit);
  return 1;
}

WHW_EXPORT int DeviceConfig(WhwWindow owner) { return key_setting_dialog_run(owner); }

WHW_EXPORT int DeviceVer(char* out) {
  std::snprintf(out, DEVICE_VER_SIZE, "%s", VERSION_TEXT);
  return static_cast<int>(std::strlen(out)) + 1;
}
