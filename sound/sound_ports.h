// The sound control ports: the sound interrupt status, the two electronic
// volume chips (the second one's CD channels drive the host's CD line), the
// analogue sampling input, three small latches, and the "SOUNDHW" chunk with
// the port-side state of the whole sound hardware.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"

constexpr int SND_EVOL_CHANNELS = 4;

struct SndPortState {
  int32_t evol1_select, evol2_select;
  int32_t evol1_sel_latch[SND_EVOL_CHANNELS], evol2_sel_latch[SND_EVOL_CHANNELS];
  int32_t evol1_data[SND_EVOL_CHANNELS], evol2_data[SND_EVOL_CHANNELS];
  int32_t word_04d5, toggle_04e8, latch_04ec;
};
extern SndPortState snd_ports;

constexpr int32_t SND_EVOL_RESET_LEVEL = 33;
constexpr int32_t SND_EVOL_RESET_LATCH = 4;
constexpr int32_t SND_EVOL_CHANNEL_ON = 0x04;  // select latch bit 2

// The sound ports' rows of the static port lists.
extern const PortMapReadEntry SND_PORT_READS[];
extern const PortMapWriteEntry SND_PORT_WRITES[];

// The ports' part of the machine reset.
void snd_ports_reset();
// Raises IRQ 13 for the PCM unless it is in service while a PCM interrupt waits.
void snd_raise_irq();
void snd_apply_cd_volume();

uint32_t snd_read_port_04d5(uint32_t port, uint32_t size);
void snd_write_port_04d5(uint32_t port, uint32_t value, uint32_t size);
void snd_write_evol1_data(uint32_t port, uint32_t value, uint32_t size);
void snd_write_evol1_select(uint32_t port, uint32_t value, uint32_t size);
uint32_t snd_read_evol1_select(uint32_t port, uint32_t size);
void snd_write_evol2_data(uint32_t port, uint32_t value, uint32_t size);
uint32_t snd_read_evol2_data(uint32_t port, uint32_t size);
void snd_write_evol2_select(uint32_t port, uint32_t value, uint32_t size);
uint32_t snd_read_evol2_select(uint32_t port, uint32_t size);
uint32_t snd_read_sampling_input(uint32_t port, uint32_t size);
void snd_write_port_04e8(uint32_t port, uint32_t value, uint32_t size);
uint32_t snd_read_port_04e8(uint32_t port, uint32_t size);
uint32_t snd_read_irq_status(uint32_t port, uint32_t size);
void snd_write_port_04ec(uint32_t port, uint32_t value, uint32_t size);
uint32_t snd_read_port_04ec(uint32_t port, uint32_t size);

// Chunk "SOUNDHW", version 0.
constexpr uint32_t SND_STATE_SIZE = 724;
int snd_save_state();
int snd_load_state();
