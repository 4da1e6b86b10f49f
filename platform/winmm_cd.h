// MCI CD audio over the drive letters' discs: one device per drive letter
// that plays a range of blocks. The samples reach the program's own sound
// output: the sound stream takes them as it mixes, and the play position is
// that of the samples taken.
#pragma once

#include <cstdint>

constexpr uint32_t MCI_MODE_STOP = 525;
constexpr uint32_t MCI_MODE_PLAY = 526;
constexpr uint32_t MCI_MODE_PAUSE = 529;
constexpr uint32_t MCI_MODE_OPEN = 530;  // door open

// Opens the CD audio device of a drive letter (0 = A:); its id, 0 on failure.
// An open device is shared: opening it again changes nothing.
uint32_t mci_cd_open(int letter);
void mci_cd_close(uint32_t id);
// Whether a disc is in; it takes the time RYT_SLOW_CD names (milliseconds)
// longer, as on a slow drive, where tests ask for one.
bool mci_cd_media_present(uint32_t id);
// Tracks, their starts (block address), kinds, and the disc's length: the
// lead-out less 00:02:01, as the drive reports it.
int mci_cd_track_count(uint32_t id);
int32_t mci_cd_track_start(uint32_t id, int track);
bool mci_cd_track_is_audio(uint32_t id, int track);
int32_t mci_cd_length(uint32_t id);
// Plays blocks from up to (not including) to.
bool mci_cd_play(uint32_t id, int32_t from, int32_t to);
// Stands paused at from, as a play to to paused before its first sample:
// resume plays it. With nothing between them the device stands stopped.
bool mci_cd_cue(uint32_t id, int32_t from, int32_t to);
// A pause keeps the sample the device stopped at; resume plays on from it
// to the same end. False when the device is not paused.
void mci_cd_pause(uint32_t id);
bool mci_cd_resume(uint32_t id);
void mci_cd_stop(uint32_t id);
void mci_cd_open_door(uint32_t id);
uint32_t mci_cd_mode(uint32_t id);
// The block being played (or where play stopped), and where play ends.
int32_t mci_cd_position(uint32_t id);
int32_t mci_cd_end(uint32_t id);

// For the sound stream: up to pairs stereo samples of the playing device at
// 44.1 kHz from its position into out; the position moves on by passed
// pairs, fewer than were read when a following call reads the last again
// (an output rate above the disc's), more when it skips some. The pairs
// given (0 when nothing plays).
int mci_cd_take(int16_t* out, int pairs, int passed);
// Silent operation: the position moves on by pairs.
void mci_cd_skip(int pairs);
