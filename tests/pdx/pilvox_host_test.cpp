// The stand-in host's own machine: its clock, events, ports, interrupt
// mask and memory, as an add-on reaches them through the SystemBus.
#include <gtest/gtest.h>

#include <thread>

#include "tests/pdx/pdx_fixture.h"
#include "tests/pdx/probe/probe_addon.h"

namespace pilvox_host_test {
namespace {

SystemBus* bus_of(PilvoxHost& host) { return host.table()->get<SystemBus>(MT_SYSTEM_BUS); }

TEST(PilvoxHost, TheClockStartsNearItsWrapAndWraps) {
  PilvoxHost host;
  SystemBus* bus = bus_of(host);
  uint32_t start = bus->now();
  // The start lies less than 64 ms below 2^32, so a run of 100 ms has to wrap. The unsigned
  // difference still gives the true distance, while the plain comparison sees a smaller number.
  EXPECT_GT(start, 0xFFFFFFFFu - 64 * HOST_UNITS_PER_MS);
  host.run_ms(100);
  EXPECT_EQ(bus->now() - start, 100 * HOST_UNITS_PER_MS);
  EXPECT_LT(bus->now(), start);
  bus->wait(250);  // µs
  EXPECT_EQ(host.elapsed_units(), 100 * uint64_t{HOST_UNITS_PER_MS} + 250 * HOST_UNITS_PER_MS / 1000);
}

// Serves as the object pointer of a callback. The order vector and the Fired object are borrowed,
// so both have to outlive the host's use of the handler.
struct Fired {
  std::vector<int>* order;
  int tag;
  static uint32_t PDX_CALL fire(void* self) {
    Fired* f = static_cast<Fired*>(self);
    f->order->push_back(f->tag);
    return 0;
  }
};

TEST(PilvoxHost, EventsRunInTimeOrderAndMayBeScheduledFromAnyThread) {
  PilvoxHost host;
  SystemBus* bus = bus_of(host);
  std::vector<int> order;
  Fired a{&order, 1}, b{&order, 2}, c{&order, 3};
  EventRecord ra{}, rb{}, rc{};
  EventHandler ha{&Fired::fire, &a}, hb{&Fired::fire, &b}, hc{&Fired::fire, &c};
  bus->create_event(&ra, &ha);
  bus->create_event(&rb, &hb);
  bus->create_event(&rc, &hc);
  EXPECT_EQ(ra.delay, EVENT_IDLE);
  bus->schedule(ra.handle, 3000, SCHEDULE_AFTER);
  bus->schedule(rb.handle, 1000, SCHEDULE_AFTER);
  // The join makes sure the event is queued before time runs. With delay 0 it comes ahead of b at
  // 1000, hence the order 3, 2.
  std::thread other([&] { bus->schedule(rc.handle, 0, SCHEDULE_NOW_TOO); });
  other.join();
  EXPECT_EQ(rb.delay, 1000);
  host.run_units(2000);
  EXPECT_EQ(order, (std::vector<int>{3, 2}));
  // 2000 of a's 3000 units are gone, so its record shows the 1000 left; b has fired and is idle
  // again.
  EXPECT_EQ(ra.delay, 1000);
  EXPECT_EQ(rb.delay, EVENT_IDLE);
  bus->schedule(ra.handle, EVENT_IDLE, SCHEDULE_CANCEL);
  EXPECT_EQ(ra.delay, EVENT_IDLE);
  // Runs well past the time a was first due, to show that a cancelled event stays silent.
  host.run_units(5000);
  EXPECT_EQ(order.size(), 2u);
  // idle runs to the next due event, or answers true when told.
  bus->schedule(ra.handle, 700, SCHEDULE_AFTER);
  uint64_t before = host.elapsed_units();
  EXPECT_FALSE(bus->idle());
  EXPECT_EQ(host.elapsed_units() - before, 700u);
  EXPECT_EQ(order.back(), 1);
  host.set_idle_answer(true);
  EXPECT_TRUE(bus->idle());
  EXPECT_EQ(host.elapsed_units() - before, 700u);
}

TEST(PilvoxHost, PortsFallThroughToRangesAndReadFFWhenUnhandled) {
  PilvoxHost host;
  ASSERT_TRUE(host.load(pdx_path("probe")));
  auto* probe = static_cast<ProbeIface*>(host.instance(PROBE_ID));
  EXPECT_EQ(host.in(0x72), 0x5A);
  EXPECT_EQ(probe->last_port(), 0x72u);
  EXPECT_EQ(probe->last_width(), 1u);
  // The probe's range covers 70h to 72h in steps of 2, so 71h is not one of its ports.
  EXPECT_EQ(host.in(0x71), 0xFF);   // between the range's steps
  EXPECT_EQ(host.in(0x170), 0xFF);  // ports are full numbers
  EXPECT_EQ(host.in(0x1234), 0xFF);
  // A single-port handler answering 0 falls through to the range.
  PortHandler none{[](void*, uint32_t, uint32_t, uint8_t*) PDX_CALL -> uint32_t { return 0; }, nullptr};
  bus_of(host)->set_port_read(0x70, &none);
  EXPECT_EQ(host.in(0x70), 0x5A);
  EXPECT_EQ(bus_of(host)->in8(0x70), 0x5A);
}

TEST(PilvoxHost, PortTwoMasksTheLinesItsVectorsAnswer) {
  PilvoxHost host;
  SystemBus* bus = bus_of(host);
  std::vector<int> order;
  Fired vector_c{&order, 0x0C};
  BiosHandler routine{[](void* self, BiosRegs*) PDX_CALL -> uint32_t { return Fired::fire(self); }, &vector_c};
  bus->hook_vector(0x0C, &routine);
  EXPECT_EQ(host.in(0x02), 0xFF);
  host.table()->get<InterruptController>(MT_INTERRUPTS)->raise(4);
  host.run_ms(1);
  EXPECT_TRUE(order.empty());  // masked, still waiting
  host.out(0x02, 0xEF);
  EXPECT_EQ(order, std::vector<int>{0x0C});
  host.table()->get<InterruptController>(MT_INTERRUPTS)->raise(3);  // no routine on vector 0Bh
  host.out(0x02, 0x00);
  EXPECT_EQ(order.size(), 1u);
  EXPECT_TRUE(host.interrupt(0x0C));
  EXPECT_FALSE(host.interrupt(0x0B));
  EXPECT_EQ(order.size(), 2u);
  std::vector<std::string> irq = host.log_of("irq");
  ASSERT_EQ(irq.size(), 2u);
  EXPECT_EQ(irq[0], "raise 4 @0");
  EXPECT_EQ(irq[1], "raise 3 @" + std::to_string(HOST_UNITS_PER_MS));
}

TEST(PilvoxHost, GuestMemoryIsSixteenMegabytes) {
  PilvoxHost host;
  SystemBus* bus = bus_of(host);
  // The low byte lands on the last address of memory; the high byte would belong at 1000000h,
  // which reads as FFh.
  bus->write16(0xFFFFFF, 0x1234);
  EXPECT_EQ(host.peek(0xFFFFFF), 0x34);
  EXPECT_EQ(bus->read8(0x1000000), 0xFF);
  bus->write8(0x500, 0x01);
  // The bits are added to what is there: 01h with 80h gives 81h, and the 16-bit read takes its
  // high byte from the untouched 501h.
  bus->set_memory_bits(0x500, 0x80, 1);
  EXPECT_EQ(bus->read16(0x500), 0x0081);
}

}  // namespace
}  // namespace pilvox_host_test
