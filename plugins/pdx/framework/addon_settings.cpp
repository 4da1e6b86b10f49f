/*
 * Moves fixed-size blocks between an add-on's memory and the host, through named entries of the
 * settings store or in order through a state stream. The store or the stream decides the
 * direction, so one call serves both saving and loading. A timed event travels as a single delay
 * word and is scheduled again from it on loading.
 */
#include "plugins/pdx/framework/addon_settings.h"

#include <cstring>

bool addon_settings_io(SettingsStore* store, const char* name, void* data, uint32_t length) {
  if (store->is_writing()) return addon_settings_write(store, name, data, length);
  return addon_settings_read_raw(store, name, data, length);
}

bool addon_settings_write(SettingsStore* store, const char* name, const void* data, uint32_t length) {
  SettingsEntry* entry = store->open(name, SETTINGS_OPEN_WRITE);
  if (!entry) return false;
  HostStream* stream = entry->value();
  if (!stream) return false;
  stream->set_type(STREAM_TYPE_BLOCKS);
  bool written = stream->write(data, length);
  stream->release();
  return written;
}

bool addon_settings_read_raw(SettingsStore* store, const char* name, void* data, uint32_t length) {
  SettingsEntry* entry = store->open(name, SETTINGS_OPEN_READ);
  HostStream* stream = entry ? entry->value() : nullptr;
  bool read = false;
  if (stream && stream->has_data()) read = stream->reader()->read(data, length);
  // A failed read may have filled part of the block, so all of it is cleared; defaults the caller
  // put there are lost too.
  if (!read) std::memset(data, 0, length);
  if (stream) stream->release();
  return read;
}

bool addon_state_block(HostStream* stream, void* data, uint32_t length) {
  if (stream->is_saving()) return stream->write(data, length);
  return stream->reader()->read(data, length);
}

bool addon_state_event(HostStream* stream, SystemBus* bus, EventRecord* event, int32_t scheduled_delay) {
  int32_t word = event->delay;
  if (!addon_state_block(stream, &word, sizeof word)) return false;
  if (!stream->is_saving()) addon_state_rearm(bus, event, word, static_cast<uint32_t>(scheduled_delay));
  return true;
}

void addon_state_rearm(SystemBus* bus, EventRecord* event, int32_t word, uint32_t longest) {
  if (!bus) return;
  if (word == EVENT_IDLE) {
    bus->schedule(event->handle, EVENT_IDLE, SCHEDULE_CANCEL);
    return;
  }
  // Negatives go first: cast to unsigned, -5 would exceed the longest delay and become it instead
  // of 0.
  if (word < 0) word = 0;
  if (static_cast<uint32_t>(word) > longest) word = static_cast<int32_t>(longest);
  bus->schedule(event->handle, word, SCHEDULE_AFTER);
}
