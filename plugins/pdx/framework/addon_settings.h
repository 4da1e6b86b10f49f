// Settings blocks in the host's store and blocks of a state stream.
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/pilvox_host.h"

// Writes the named block when the store is writing, else reads it.
bool addon_settings_io(SettingsStore* store, const char* name, void* data, uint32_t length);
bool addon_settings_write(SettingsStore* store, const char* name, const void* data, uint32_t length);
// A block that is missing reads as zeros (false).
bool addon_settings_read_raw(SettingsStore* store, const char* name, void* data, uint32_t length);

// Writes the bytes when the stream is saving, else reads them.
bool addon_state_block(HostStream* stream, void* data, uint32_t length);

// A timed event in a state stream: its delay word. Loading re-arms the
// event from the word (addon_state_rearm); a word that did not come whole
// changes nothing. False when it did not.
bool addon_state_event(HostStream* stream, SystemBus* bus, EventRecord* event, int32_t scheduled_delay);
// A loaded delay word re-arms its event: idle (-1) stays idle, a word up to
// the longest delay the event is scheduled with is taken, a longer one
// becomes that delay, a negative one 0. A device whose stream holds more
// after the word re-arms only once the whole stream came.
void addon_state_rearm(SystemBus* bus, EventRecord* event, int32_t word, uint32_t longest);
