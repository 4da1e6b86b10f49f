// Mixing and the host sound output: the life cycle of the sound subsystem,
// the looping output buffer filled half by half, the beep, pause and resume,
// and the output device list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "sound/sound_ports.h"
#include "sound/ym2612.h"

// Output rate in Hz; 0 is silent operation.
extern int32_t snd_output_rate;
// Bytes of the looping output buffer.
extern uint32_t snd_buffer_bytes;
// The guest keyed an FM operator since the last reset: the engine is mixed.
extern bool snd_fm_active;
extern bool snd_filter_on;

// The beep: two sources, a square wave of +3072 and its complement.
extern bool snd_beep_on;
extern bool snd_beep_by_timer;
extern bool snd_beep_by_port;
extern int32_t snd_beep_amp;
extern int32_t snd_beep_count;
constexpr int32_t SND_BEEP_AMP = 3072;
constexpr int32_t SND_BEEP_RESET_COUNT = 14;

// The real chip: library loaded, chip playing the FM part, silenced by a
// pause. The GUI thread pauses and resumes too, so the silenced mark is
// taken and given back atomically: one side silences, one side re-sends.
extern bool realchip_present;
extern bool realchip_active;
extern std::atomic<bool> realchip_muted;

// The chip clock of the YM2612.
constexpr int32_t SND_FM_CLOCK = 7998400;

// 0 on success, 1 when the FM engine cannot be created.
int snd_init(uint8_t* wave_ram);
void snd_reset();
void snd_shutdown();
void snd_stream_update(bool paused);
void snd_mix(bool paused, bool complete);
void snd_pause();
void snd_resume();
// The beep: bit 7 set selects the interval-timer source, clear the port
// source; bit 0 switches that source on or off.
void snd_set_beep(uint32_t value);

// The 32-bit mix to 16 bits: with the host's MMX flag scaled by 1.5 and
// saturated, without it saturated.
void snd_convert(const int32_t* in, int16_t* out, int count);

// True on failure.
bool snd_dsound_open();
bool snd_create_buffers();
bool snd_fm_engine_open();

// The output devices, for the settings page.
int snd_device_count();
// The name of device index, or "" when there is none.
void snd_device_name(int index, std::string* name);
int snd_device_selected();

// The wave RAM inside the system block (set by snd_init).
extern uint8_t* snd_wave_ram;
