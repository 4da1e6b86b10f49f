// The sound control ports and the "SOUNDHW" chunk.
//
// Ports: 0x4D5, 0x4E0-0x4E3 (electronic volumes), 0x4E7 (sampling input),
// 0x4E8, 0x4E9 (sound interrupt status), 0x4EC.
// State chunk: "SOUNDHW", version 0 (PCM channels, beep, these ports, the
// YM2612 port side).
#include "sound/sound_ports.h"

#include <algorithm>
#include <vector>

#include "devices/cdrom.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "sound/mixer.h"
#include "sound/pcm.h"
#include "sound/realchip.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"

// Answers guest accesses to the sound control ports from one shared record, snd_ports, and saves
// or restores that record together with the beep, PCM and YM2612 port state. An electronic volume
// takes two steps: a select write picks the channel and keeps the byte in that channel's latch,
// then a data write sets the selected channel's level. On the second chip either step, when it
// concerns channel 0 or 1, ends in snd_apply_cd_volume, which turns level and latch into a CD
// volume and calls the mixer only when the result has changed.
SndPortState snd_ports;

const PortMapReadEntry SND_PORT_READS[] = {
    {0x04D5, snd_read_port_04d5},
    {0x04E1, snd_read_evol1_select},
    {0x04E2, snd_read_evol2_data},
    {0x04E3, snd_read_evol2_select},
    {0x04E7, snd_read_sampling_input},
    {0x04E8, snd_read_port_04e8},
    {0x04E9, snd_read_irq_status},
    {0x04EC, snd_read_port_04ec},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry SND_PORT_WRITES[] = {
    {0x04D5, snd_write_port_04d5},
    {0x04E0, snd_write_evol1_data},
    {0x04E1, snd_write_evol1_select},
    {0x04E2, snd_write_evol2_data},
    {0x04E3, snd_write_evol2_select},
    {0x04E8, snd_write_port_04e8},
    {0x04EC, snd_write_port_04ec},
    {PORT_MAP_END, nullptr},
};

namespace {

constexpr char SND_CHUNK[] = "SOUNDHW";
constexpr uint8_t SND_CHUNK_VERSION = 0;

constexpr uint32_t SND_IRQ_LINE = 13;
constexpr uint32_t SND_IRQ_STATUS_TIMER = 0x01;  // port 0x4E9 bit 0
constexpr uint32_t SND_IRQ_STATUS_PCM = 0x08;    // port 0x4E9 bit 3

constexpr int32_t EVOL_LEVEL_MASK = 0x3F;
constexpr int32_t EVOL_LEVEL_MAX = 63;
constexpr uint32_t EVOL_CHANNEL_MASK = 3;
constexpr uint32_t EVOL_CD_SELECT = 0x02;  // clear: channel 0 or 1, the CD pair

// The sampling input swings while CD audio plays.
constexpr int32_t SAMPLING_START = 0x2000;
constexpr int32_t SAMPLING_STEP = 2;
constexpr int32_t SAMPLING_HIGH = 0x3FC0;
constexpr int32_t SAMPLING_LOW = 0x3800;
// Counter values with a low byte of 0x80 to 0x8F match, 16 out of every 256, so the input moves on
// some reads and holds its value on the others.
constexpr uint32_t SAMPLING_PHASE_MASK = 0xF0;  // bits 7-4 of the slice cycle counter
constexpr uint32_t SAMPLING_PHASE = 0x80;
constexpr uint32_t SAMPLING_SILENCE = 0x80;

// Field widths of the registers a "SOUNDHW" load masks to.
constexpr int32_t BYTE_MASK = 0xFF;
constexpr int32_t TA_LOW_MASK = 3;

struct Sampling {
  int32_t value = SAMPLING_START;
  int32_t step = SAMPLING_STEP;
};
Sampling sampling;

// The CD volumes last given to the host mixer; out of range at start-up and
// after a reset (which sets the mixer's line from the settings), so that the
// first application reaches it.
constexpr int32_t CD_VOLUME_UNSENT = 255;
int32_t cd_volume_left = CD_VOLUME_UNSENT, cd_volume_right = CD_VOLUME_UNSENT;

void write_evol(int32_t select, int32_t* data, uint32_t value) {
  // The channel is the low two bits of the select register and the level the low six bits of the
  // value: select 5 with value 0x7F stores 63 for channel 1.
  data[select & EVOL_CHANNEL_MASK] = static_cast<int32_t>(value) & EVOL_LEVEL_MASK;
}

// The select register is a byte: a wider write keeps its low byte.
void select_evol(int32_t* select, int32_t* latch, uint32_t value) {
  *select = static_cast<int32_t>(value) & BYTE_MASK;
  // The low two bits choose the latch, but the latch keeps the whole byte: 0x05 selects channel 1
  // and leaves bit 2 set in its latch, which snd_apply_cd_volume takes as channel on. On the
  // second chip, 0x01 would select the same channel and switch it off.
  latch[value & EVOL_CHANNEL_MASK] = *select;
}

}  // namespace

// The reset latch value has the channel-on bit set, so both CD channels come up switched on at
// level 33. Nothing is sent to the mixer from here; that waits for the next snd_apply_cd_volume.
void snd_ports_reset() {
  for (int i = 0; i < SND_EVOL_CHANNELS; ++i) {
    snd_ports.evol1_data[i] = snd_ports.evol2_data[i] = SND_EVOL_RESET_LEVEL;
    snd_ports.evol1_sel_latch[i] = snd_ports.evol2_sel_latch[i] = SND_EVOL_RESET_LATCH;
  }
  snd_ports.evol1_select = snd_ports.evol2_select = 0;
  snd_ports.word_04d5 = snd_ports.toggle_04e8 = snd_ports.latch_04ec = 0;
  pcm_irq_pending = false;
  cd_volume_left = cd_volume_right = CD_VOLUME_UNSENT;
  sampling = Sampling{};
}

// A PCM interrupt being served is not raised again while another waits.
void snd_raise_irq() {
  if (pic_line_in_service(SND_IRQ_LINE) && pcm_irq_pending) return;
  pic_raise_irq(SND_IRQ_LINE);
}

// Needs the data and the latches of CD channels 0 and 1 to be up to date. With IgnoreVolumeControl
// set it returns before touching the remembered pair, so that pair still describes what the mixer
// was last given.
void snd_apply_cd_volume() {
  if (settings.IgnoreVolumeControl) return;
  int32_t left, right;
  if (settings.CDDAVolCtrl) {
    // Scales so that level 63 stands for the volume set by the user: if settings_volume gives 80,
    // level 33 becomes 41.9, cut to 41.
    const double per_level = settings_volume(settings.CDDAVolValue) / static_cast<double>(EVOL_LEVEL_MAX);
    left = static_cast<int32_t>(per_level * snd_ports.evol2_data[0]);
    right = static_cast<int32_t>(per_level * snd_ports.evol2_data[1]);
  } else {
    // The factor is 100 / 63, which maps the levels onto percent: the reset level 33 gives 52.38,
    // cut to 52.
    left = static_cast<int32_t>(snd_ports.evol2_data[0] * 1.5873015873015872);
    right = static_cast<int32_t>(snd_ports.evol2_data[1] * 1.5873015873015872);
  }
  // A channel that is switched off counts as volume 0 but keeps its level in evol2_data, so
  // switching it on again brings the old volume back.
  if (!(snd_ports.evol2_sel_latch[0] & SND_EVOL_CHANNEL_ON)) left = 0;
  if (!(snd_ports.evol2_sel_latch[1] & SND_EVOL_CHANNEL_ON)) right = 0;
  if (left == cd_volume_left && right == cd_volume_right) return;
  mixer_set_cd_volume(left, right);
  cd_volume_left = left;
  cd_volume_right = right;
}

uint32_t snd_read_port_04d5(uint32_t, uint32_t) { return static_cast<uint32_t>(snd_ports.word_04d5); }
void snd_write_port_04d5(uint32_t, uint32_t, uint32_t) { snd_ports.word_04d5 = 0; }

void snd_write_evol1_data(uint32_t, uint32_t value, uint32_t) {
  write_evol(snd_ports.evol1_select, snd_ports.evol1_data, value);
}
void snd_write_evol1_select(uint32_t, uint32_t value, uint32_t) {
  select_evol(&snd_ports.evol1_select, snd_ports.evol1_sel_latch, value);
}
uint32_t snd_read_evol1_select(uint32_t, uint32_t) { return static_cast<uint32_t>(snd_ports.evol1_select); }

void snd_write_evol2_data(uint32_t, uint32_t value, uint32_t) {
  write_evol(snd_ports.evol2_select, snd_ports.evol2_data, value);
  if (!(snd_ports.evol2_select & EVOL_CD_SELECT)) snd_apply_cd_volume();
}
uint32_t snd_read_evol2_data(uint32_t, uint32_t) {
  return static_cast<uint32_t>(snd_ports.evol2_data[snd_ports.evol2_select & EVOL_CHANNEL_MASK]);
}
void snd_write_evol2_select(uint32_t, uint32_t value, uint32_t) {
  select_evol(&snd_ports.evol2_select, snd_ports.evol2_sel_latch, value);
  // Selecting can change the on bit in the latch, so the volume is applied here too and not just
  // after a data write.
  if (!(value & EVOL_CD_SELECT)) snd_apply_cd_volume();
}
uint32_t snd_read_evol2_select(uint32_t, uint32_t) { return static_cast<uint32_t>(snd_ports.evol2_select); }

// A stand-in for the analogue input: it swings while CD audio plays and
// reads as silence otherwise.
uint32_t snd_read_sampling_input(uint32_t, uint32_t) {
  // Going back to the start value here makes each new stretch of CD audio begin its swing from the
  // middle, 0x2000.
  if (!cdrom_audio_playing()) {
    sampling = Sampling{};
    return SAMPLING_SILENCE;
  }
  if ((cpu_slice_cycles & SAMPLING_PHASE_MASK) == SAMPLING_PHASE) sampling.value += sampling.step;
  // The direction is part of the test because the climb starts at 0x2000, below the low limit, and
  // must not turn there. It also keeps a value just past a limit from turning again on a read that
  // does not move it.
  if ((sampling.step > 0 && sampling.value > SAMPLING_HIGH) || (sampling.step < 0 && sampling.value < SAMPLING_LOW))
    sampling.step = -sampling.step;
  // Dropping six bits leaves a byte: the start 0x2000 reads as 0x80, the same as silence, and the
  // top 0x3FC0 reads as 0xFF.
  return static_cast<uint32_t>(sampling.value >> 6);
}

void snd_write_port_04e8(uint32_t, uint32_t, uint32_t) { snd_ports.toggle_04e8 = 0; }
uint32_t snd_read_port_04e8(uint32_t, uint32_t) {
  // The flip comes before the return, so the first read after a reset or a write to this port
  // gives 1, the next 0, and so on.
  snd_ports.toggle_04e8 = ~snd_ports.toggle_04e8 & 1;
  return static_cast<uint32_t>(snd_ports.toggle_04e8);
}

// Built afresh from the pending flags and clears none of them; a timer flag together with a
// waiting PCM interrupt reads as 0x09.
uint32_t snd_read_irq_status(uint32_t, uint32_t) {
  uint32_t status = 0;
  if (ym_ports.flag_a || ym_ports.flag_b) status |= SND_IRQ_STATUS_TIMER;
  if (pcm_irq_pending) status |= SND_IRQ_STATUS_PCM;
  return status;
}

void snd_write_port_04ec(uint32_t, uint32_t value, uint32_t) { snd_ports.latch_04ec = static_cast<int32_t>(value); }
uint32_t snd_read_port_04ec(uint32_t, uint32_t) { return static_cast<uint32_t>(snd_ports.latch_04ec); }

// The order and widths here are the file format, and snd_load_state must read them back step for
// step. The zeros pad single bytes to groups of four, matched there by skip.
int snd_save_state() {
  StateWriter w;
  auto four = [&](const int32_t* a) {
    for (int i = 0; i < SND_EVOL_CHANNELS; ++i) w.i32(a[i]);
  };
  pcm_save_channels(w);
  w.u8(snd_beep_on);
  w.zeros(3);
  w.i32(snd_beep_count);
  w.i32(snd_beep_amp);
  w.u8(snd_beep_by_timer);
  w.u8(snd_beep_by_port);
  w.zeros(2);
  w.i32(snd_ports.word_04d5);
  w.i32(snd_ports.toggle_04e8);
  w.i32(snd_ports.latch_04ec);
  w.i32(snd_ports.evol1_select);
  w.i32(snd_ports.evol2_select);
  four(snd_ports.evol1_sel_latch);
  four(snd_ports.evol2_sel_latch);
  four(snd_ports.evol1_data);
  four(snd_ports.evol2_data);
  w.u8(snd_fm_active);
  w.zeros(3);
  w.i32(ym_ports.addr0);
  w.i32(ym_ports.addr1);
  w.i32(ym_ports.ta_high);
  w.i32(ym_ports.ta_low);
  w.i32(ym_ports.tb);
  w.u8(ym_ports.enable_a);
  w.u8(ym_ports.enable_b);
  w.u8(ym_ports.stopped_a);
  w.u8(ym_ports.stopped_b);
  w.u8(ym_ports.flag_a);
  w.u8(ym_ports.flag_b);
  pcm_save_irq(w);
  return w.write_chunk(SND_CHUNK, SND_CHUNK_VERSION);
}

// Every field is masked to its register's width, so nothing a file holds
// can index past the tables (the PCM masks its own).
int snd_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(SND_CHUNK, SND_STATE_SIZE, SND_CHUNK_VERSION, &record);
  // Both a bad record and a checking pass return before the first assignment, so the running
  // machine keeps its state.
  if (result != STATE_OK || state_checking()) return result;
  StateReader r(record);
  auto four = [&](int32_t* a, int32_t mask) {
    for (int i = 0; i < SND_EVOL_CHANNELS; ++i) a[i] = r.i32() & mask;
  };
  pcm_load_channels(r);
  snd_beep_on = r.u8() & 1;
  r.skip(3);
  // add_beep decrements before it compares, so a count of at least 1 keeps a very negative number
  // from overflowing.
  snd_beep_count = std::max<int32_t>(r.i32(), 1);
  // The beep only ever swings between this value and its complement, so whatever else a record
  // holds is taken as the other half of the wave.
  snd_beep_amp = r.i32() == SND_BEEP_AMP ? SND_BEEP_AMP : ~SND_BEEP_AMP;
  snd_beep_by_timer = r.u8() & 1;
  snd_beep_by_port = r.u8() & 1;
  r.skip(2);
  snd_ports.word_04d5 = r.i32();
  snd_ports.toggle_04e8 = r.i32() & 1;
  snd_ports.latch_04ec = r.i32();
  snd_ports.evol1_select = r.i32() & BYTE_MASK;
  snd_ports.evol2_select = r.i32() & BYTE_MASK;
  four(snd_ports.evol1_sel_latch, BYTE_MASK);
  four(snd_ports.evol2_sel_latch, BYTE_MASK);
  four(snd_ports.evol1_data, EVOL_LEVEL_MASK);
  four(snd_ports.evol2_data, EVOL_LEVEL_MASK);
  snd_fm_active = r.u8() & 1;
  r.skip(3);
  ym_ports.addr0 = r.i32() & BYTE_MASK;
  ym_ports.addr1 = r.i32() & BYTE_MASK;
  ym_ports.ta_high = r.i32() & BYTE_MASK;
  ym_ports.ta_low = r.i32() & TA_LOW_MASK;
  ym_ports.tb = r.i32() & BYTE_MASK;
  ym_ports.enable_a = r.u8() & 1;
  ym_ports.enable_b = r.u8() & 1;
  ym_ports.stopped_a = r.u8() & 1;
  ym_ports.stopped_b = r.u8() & 1;
  ym_ports.flag_a = r.u8() & 1;
  ym_ports.flag_b = r.u8() & 1;
  pcm_load_irq(r);
  // Comes after the second chip's levels and latches are loaded, since the CD volume is worked out
  // from both.
  snd_apply_cd_volume();
  if (realchip_active && !realchip_muted) snd_resync_real_chip();
  return STATE_OK;
}
