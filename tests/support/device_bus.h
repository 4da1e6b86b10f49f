// Guest memory, the port bus, the scheduler, the interrupt controller and
// the DMA controller, ready for a device's tests.
#pragma once

#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "support/guest_memory.h"

class DeviceBusTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    build(false, 2);
    io_map_init(sys(SYS_PORT_LATCHES), sys(SYS_BACKUP_RAM));
    sched_init();
    sched_cycles_per_second = 10000000;
    pic_reset();
    dma_init();
  }
};
