// The sound output device: a list of output devices, a device opened on one
// of them, its primary format (16-bit stereo PCM at a rate), and one looping
// buffer with a play cursor and a write cursor that you lock by region.
//
// Two backends share one buffer model: headless, where the play cursor moves
// with the host's millisecond clock and every unlocked region is kept, and
// SDL, where the audio callback consumes the ring and the play cursor is the
// bytes it has taken.
//
// Thread safety: every call may come from any thread (play and stop come
// from the GUI thread while the emulation thread locks); calls are
// serialised inside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui.h"

// Results. Everything but SOUND_OK is a failure.
constexpr int SOUND_OK = 0;
constexpr int SOUND_ERR_FAILED = 1;
constexpr int SOUND_ERR_INVALID = 2;
constexpr int SOUND_ERR_BUFFER_LOST = 3;  // the memory is gone: restore, then lock again

// Bytes of one stereo 16-bit frame.
constexpr uint32_t SOUND_FRAME_BYTES = 4;

// One output device. Entry 0 of the list is the system's default device,
// which has no identifier.
struct SoundDeviceInfo {
  std::string name;
  std::string id;  // empty for the default device
};
std::vector<SoundDeviceInfo> sound_list_devices();

struct SoundDevice;  // opaque
struct SoundBuffer;  // opaque

// Opens the device with that identifier (empty: the default). One device at
// a time.
int sound_create(const std::string& id, SoundDevice** device);
// Capabilities and cooperative level: accepted when the device is open.
constexpr int SOUND_LEVEL_NORMAL = 1;
constexpr int SOUND_LEVEL_PRIORITY = 2;
int sound_get_caps(SoundDevice* device);
int sound_set_cooperative_level(SoundDevice* device, WindowHandle window, int level = SOUND_LEVEL_NORMAL);
// The primary buffer, released with the device, and its format: 16-bit
// stereo PCM at rate frames a second.
int sound_create_primary_buffer(SoundDevice* device);
int sound_set_primary_format(SoundDevice* device, int rate);
// The looping buffer, bytes long (a multiple of SOUND_FRAME_BYTES), at rate.
int sound_create_buffer(SoundDevice* device, uint32_t bytes, int rate, SoundBuffer** buffer);
void sound_release_buffer(SoundBuffer* buffer);
// Releases the device and its buffer.
void sound_release(SoundDevice* device);

// The play cursor (the next byte to be heard) and the write cursor (where
// writing is safe from), both buffer offsets.
int sound_get_position(SoundBuffer* buffer, uint32_t* play, uint32_t* write);
// Locks bytes at offset: one region, or two when the range wraps past the
// buffer's end (the second then starts at offset 0). The memory belongs to
// the caller until sound_unlock with the same pointers.
int sound_lock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* first_bytes,
               uint8_t** second, uint32_t* second_bytes);
int sound_unlock(SoundBuffer* buffer, uint8_t* first, uint32_t first_bytes, uint8_t* second, uint32_t second_bytes);
// Gives a lost buffer its memory back (zeroed).
int sound_restore(SoundBuffer* buffer);
// Moves the play cursor to a buffer offset (a whole frame).
int sound_set_position(SoundBuffer* buffer, uint32_t play);
// Starts looping from the play cursor; stop leaves the cursor where it is.
int sound_play(SoundBuffer* buffer);
int sound_stop(SoundBuffer* buffer);
bool sound_is_playing(SoundBuffer* buffer);

// The frames the play cursor of the buffer has passed since it was made
// (with SDL, what the device has taken); 0 without a buffer.
uint64_t sound_frames_played();

// At program end: when RYT_HEADLESS_AUDIO names a file, writes every
// unlocked region in order there as a 16-bit stereo WAV at the buffer's rate
// (nothing when no buffer was made) and logs "audio<TAB>RATE Hz, N bytes";
// then releases what is open.
void sound_shutdown();

// ---------------------------------------------------------------------------
// Headless controls for tests.

// The devices after the default one (their identifiers are their names).
void sound_headless_set_devices(const std::vector<std::string>& names);
// How far the write cursor runs ahead of the play cursor.
void sound_headless_set_write_lead(uint32_t bytes);

struct SoundFaults {
  std::vector<int> fail_create;  // device indexes whose creation fails
  bool fail_buffer = false;      // buffer creation fails
  int lost_on_lock = 0;          // the n-th lock from now (1: the next) finds the buffer lost
  int lost_locks = 1;            // ... and so many locks in a row
  bool fail_position = false;    // reading the cursors fails
  std::vector<int> fail_levels;  // cooperative levels that are refused
  bool fail_primary = false;     // the primary buffer cannot be had
};
void sound_headless_set_faults(const SoundFaults& faults);

// Every region unlocked since the buffer was made, in order, as written.
struct SoundBlock {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};
std::vector<SoundBlock> sound_headless_blocks();
// The bytes the play cursor has passed, in order, as a listener hears them
// (kept only on the virtual clock).
std::vector<uint8_t> sound_headless_played();
// Back to the built-in devices, no faults and nothing kept.
void sound_headless_reset();
