// The host's action queue: what a BIOS service asks the host to do when the
// service returns.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t ACTION_RETRY = 2;      // call the service again later
constexpr uint8_t ACTION_CALL_STUB = 4;  // run the ROM stub at the operand
constexpr uint32_t ACTION_QUEUE_ENTRIES = 256;

struct ActionEntry {
  uint8_t code;
  uint8_t zero;
  uint16_t operand;
};

struct ActionQueue {
  ActionEntry entries[ACTION_QUEUE_ENTRIES];
  uint32_t count;
};
static_assert(sizeof(ActionEntry) == 4);
static_assert(offsetof(ActionQueue, count) == 0x400);
static_assert(sizeof(ActionQueue) == 0x404);

// Appends an entry; a full queue takes no more (false).
inline bool action_queue_append(ActionQueue* queue, uint8_t code, uint16_t operand) {
  if (queue->count >= ACTION_QUEUE_ENTRIES) return false;
  queue->entries[queue->count++] = ActionEntry{code, 0, operand};
  return true;
}

// What a BIOS service returns to the host.
constexpr uint32_t BIOS_DONE = 0x100;         // flags untouched
constexpr uint32_t BIOS_DONE_CF_CLEAR = 0x200;
constexpr uint32_t BIOS_DONE_CF_SET = 0x201;
constexpr uint32_t BIOS_DONE_CF_SET_TOO = 1;  // as 0x201
