// The CD-ROM controller on a small machine: main RAM, the port bus with the
// controller, the DMA controller and the interrupt controllers, and the
// scheduler's slots fired by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/cdc.h"
#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "support/guest_memory.h"

class CdcBench : public GuestMemoryTest {
 protected:
  static constexpr int32_t NOT_ARMED = -1000;
  static constexpr int32_t CYCLES_PER_SECOND = 1200000;

  void SetUp() override {
    build(false, 2);
    io_map_init(sys(SYS_PORT_LATCHES), sys(SYS_BACKUP_RAM));
    io_map_apply_lists(CDC_PORT_READS, CDC_PORT_WRITES);
    io_map_apply_lists(DMA_PORT_READS, DMA_PORT_WRITES);
    io_map_apply_lists(PIC_PORT_READS, PIC_PORT_WRITES);
    dma_invalidate_entry = [](uint32_t, uint32_t) {};
    restart();
  }

  // A fresh controller, scheduler and DMA controller.
  void restart() {
    settings.AccessSpeed = 300;
    settings.SpeedCompatible = 0;
    settings.HeaderSkip = 0;
    settings.AlwaysCheck = 1;
    sched_cycles_per_second = CYCLES_PER_SECOND;
    cpu_slice_cycles = 0;
    cpu_slice_budget = 1000000;
    sched_init();
    pic_reset();
    dma_init();
    cdc = CdcState{};
    cd_drive = CdDriveState{};
    cdc_init();
  }

  static void out(uint32_t port, uint32_t value) { io_out(port, 1, value); }
  static uint32_t in(uint32_t port) { return io_in(port, 1) & 0xFF; }

  // Queues count parameter bytes (params first, zeros after) and writes the
  // command.
  static void send(uint8_t command, const std::vector<uint8_t>& params, size_t count) {
    for (size_t i = 0; i < count; ++i) out(0x4C4, i < params.size() ? params[i] : 0);
    out(0x4C2, command);
  }

  // The bytes of the reply pending now.
  static std::vector<uint8_t> drain() {
    std::vector<uint8_t> bytes;
    for (int32_t n = cdc.status_left; n > 0; --n) bytes.push_back(static_cast<uint8_t>(in(0x4C2)));
    return bytes;
  }
  static std::vector<uint8_t> read_record() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(in(0x4C2)));
    return bytes;
  }

  static int32_t armed(int slot) {
    const EventSlot& s = sched_slot(slot);
    return s.callback ? s.argument : NOT_ARMED;
  }
  static int32_t due(int slot) { return sched_slot(slot).due; }
  static int32_t sector_cycles() { return CYCLES_PER_SECOND / 300; }
  static int32_t short_cycles() { return static_cast<int32_t>(CYCLES_PER_SECOND * 0.0001); }
  // Runs the slot's event now.
  static void fire(int slot) {
    const EventSlot& s = sched_slot(slot);
    ASSERT_TRUE(s.callback) << "slot " << slot << " is not armed";
    int32_t argument = s.argument;
    EventCallback callback = s.callback;
    sched_cancel(slot);
    callback(argument);
  }

  // Whether IRQ 9 was raised since the last look (the request is taken back).
  static bool irq9() {
    out(0x10, 0x0A);  // read the request register
    bool raised = in(0x10) & 0x02;
    pic_lower_irq(9);
    return raised;
  }

  static void fill_sector_buffer(uint8_t seed) {
    for (uint32_t i = 0; i < CDC_SECTOR_BUFFER_SIZE; ++i) cdc_sector_buffer[i] = static_cast<uint8_t>(seed + i * 3);
  }
  static void program_channel3(uint32_t address, uint32_t count) {
    dma_state.base_addr[3] = dma_state.cur_addr[3] = address;
    dma_state.base_count[3] = dma_state.cur_count[3] = count;
    dma_state.mask &= ~(1u << 3);
    dma_state.device_control = 0;
  }
  uint8_t* guest(uint32_t address) const { return ram(address); }
};
