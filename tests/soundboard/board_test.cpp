// The board's ports, register image, timers and interrupt line, with a
// back end and host services that record what reaches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/whw/soundboard/adpcm.h"
#include "plugins/whw/soundboard/board.h"

namespace board_test {
namespace {

// The host callbacks, the recording back end and the FIRE steps all append here, so one comparison
// checks both what happened and in which order, across host and back end.
std::vector<std::string> calls;
// Event identifiers run on across resets: the log counts them from the
// board's last reset.
uint32_t base_id = 0;
struct Pending {
  uint32_t id;
  TimedEventFn fn;
};
// Events are only appended, even after they fire. The last entry is therefore the newest request,
// and earlier ones stay available for firing as stale events.
std::vector<Pending> events;

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

void WHW_CALL add_event(uint32_t id, uint32_t delay, TimedEventFn fn) {
  // Identifiers are logged relative to base_id, so the first event after fresh_board reads as
  // "event 1" however many earlier tests queued.
  calls.push_back("event " + std::to_string(id - base_id) + " +" + std::to_string(delay));
  events.push_back({id, fn});
}
void WHW_CALL raise_master(uint32_t line) { calls.push_back("master " + std::to_string(line)); }
void WHW_CALL raise_slave(uint32_t line) { calls.push_back("slave " + std::to_string(line)); }

// Bank 0 and bank 1 writes get different prefixes, which shows the route a byte took. A replay
// logs register 0x27 of the image it is handed, proving that the loaded values were already in
// place by then.
const ChipBackend recording = {
    [] { calls.push_back("start"); },
    [] { calls.push_back("reset"); },
    [] { calls.push_back("shutdown"); },
    [](uint32_t r, uint8_t v) { calls.push_back("w0 " + hex(r) + " " + hex(v)); },
    [](uint32_t r, uint8_t v) { calls.push_back("w1 " + hex(r) + " " + hex(v)); },
    [](const RegisterImage* image) { calls.push_back("replay " + hex(image->reg[0x27])); },
};

uint32_t u32_at(const std::vector<uint8_t>& blob, size_t at) {
  uint32_t v;
  // The offset need not be aligned for a uint32_t, so the bytes are copied rather than read
  // through a cast pointer. The value comes out in the host's byte order.
  std::memcpy(&v, &blob[at], 4);
  return v;
}

std::vector<uint8_t> saved() {
  std::vector<uint8_t> blob(REGISTER_IMAGE_SIZE);
  board_save_registers(blob.data());
  return blob;
}

// A board reset with the interrupt setting (3: INT5 by default).
void fresh_board(uint8_t irq = 3) {
  // The ADPCM unit is a global, so its registers and memory would otherwise carry over from the
  // previous case.
  std::memset(&adpcm, 0, sizeof adpcm);
  board_init(BoardHost{add_event, raise_master, raise_slave}, irq);
  board_select_backend(recording);
  board_reset_registers();
  // The logs are emptied only after the reset, so the "reset" entry and any earlier events stay
  // out of a case's expected calls.
  calls.clear();
  events.clear();
  // Offset 0x210 holds the identifier of the last event queued. Reading it after the reset makes
  // the next one count as 1.
  base_id = u32_at(saved(), 0x210);
}

// One step of a case: port writes, reads with the value they must give,
// firing the latest event or an older one.
struct Op {
  // For the two FIRE kinds the value is unused. For STATUS, READ0 and READ1 it is the expected
  // result, and for the rest it is the byte to write.
  enum Kind { ADDR0, DATA0, ADDR1, DATA1, STATUS, READ0, READ1, FIRE, FIRE_STALE } kind;
  uint32_t value = 0;
};
std::vector<Op> reg0(uint32_t r, uint32_t v) { return {{Op::ADDR0, r}, {Op::DATA0, v}}; }
std::vector<Op> reg1(uint32_t r, uint32_t v) { return {{Op::ADDR1, r}, {Op::DATA1, v}}; }
std::vector<Op> join(std::initializer_list<std::vector<Op>> parts) {
  std::vector<Op> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Each step looks up the newest event when it runs, so fire(5) follows a chain in which every
// firing queues the next event.
std::vector<Op> fire(int n) { return std::vector<Op>(n, Op{Op::FIRE}); }

void run(const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::ADDR0: opn_addr0_write(static_cast<uint8_t>(op.value)); break;
      case Op::DATA0: opn_data0_write(static_cast<uint8_t>(op.value)); break;
      case Op::ADDR1: opn_addr1_write(static_cast<uint8_t>(op.value)); break;
      case Op::DATA1: opn_data1_write(static_cast<uint8_t>(op.value)); break;
      case Op::STATUS: EXPECT_EQ(opn_status_read(), op.value) << "status"; break;
      case Op::READ0: EXPECT_EQ(opn_data0_read(), op.value) << "data 0"; break;
      case Op::READ1: EXPECT_EQ(opn_data1_read(), op.value) << "data 1"; break;
      case Op::FIRE: {
        // A failed ASSERT leaves only run(), not the calling test, which still goes on to compare
        // its log.
        ASSERT_FALSE(events.empty());
        // The entry is copied because the callback may queue another event, and the push_back can
        // move the vector's storage.
        Pending e = events.back();
        calls.push_back("fire " + std::to_string(e.id - base_id));
        e.fn(e.id);
        break;
      }
      case Op::FIRE_STALE: {
        ASSERT_GE(events.size(), 2u);
        // The second newest entry is one that a later request has replaced.
        Pending e = events[events.size() - 2];
        calls.push_back("fire " + std::to_string(e.id - base_id));
        e.fn(e.id);
        break;
      }
    }
  }
}

TEST(Board, PortsTimersAndInterrupts) {
  struct Case {
    const char* what;
    uint8_t irq;
    std::vector<Op> ops;
    std::vector<std::string> calls;
  };
  // In 0x27, bits 0 and 1 run timers A and B, bits 2 and 3 let them set their flags, and bits 4
  // and 5 clear the flags. 0x05 thus runs A with its flag enabled. The log has the event ahead of
  // "w0 27 05" because the board queues it before passing the byte on.
  const auto start_a = join({reg0(0x24, 0), reg0(0x25, 0), reg0(0x27, 0x05)});
  // Timer A's value is 0x24 << 2 | the low two bits of 0x25, so 0xFF and 0x03 give 1023. With both
  // timers at 0, four A periods take 4 * 18461 = 73844 us, leaving 2 of B's 73846. Event 5 is
  // therefore due in 2 us, and event 6 in the 18459 that A still has to run.
  const Case cases[] = {
      {"INT5 (the default): slave line 4 every 18,461 us", 3, join({start_a, fire(2), {{Op::STATUS, 0x01}}}),
       {"w0 24 00", "w0 25 00", "event 1 +18461", "w0 27 05", "fire 1", "slave 4", "event 2 +18461", "fire 2",
        "slave 4", "event 3 +18461"}},
      {"INT6: slave line 5", 1, join({start_a, fire(1)}),
       {"w0 24 00", "w0 25 00", "event 1 +18461", "w0 27 05", "fire 1", "slave 5", "event 2 +18461"}},
      {"INT4: slave line 2", 2, join({start_a, fire(1)}),
       {"w0 24 00", "w0 25 00", "event 1 +18461", "w0 27 05", "fire 1", "slave 2", "event 2 +18461"}},
      {"INT0: master line 3", 0, join({start_a, fire(1)}),
       {"w0 24 00", "w0 25 00", "event 1 +18461", "w0 27 05", "fire 1", "master 3", "event 2 +18461"}},
      {"TA 1023: 18 us", 3, join({reg0(0x24, 0xFF), reg0(0x25, 0x03), reg0(0x27, 0x01)}),
       {"w0 24 FF", "w0 25 03", "event 1 +18", "w0 27 01"}},
      {"TB 0: 73,846 us", 3, join({reg0(0x26, 0), reg0(0x27, 0x0A), fire(1), {{Op::STATUS, 0x02}}}),
       {"w0 26 00", "event 1 +73846", "w0 27 0A", "fire 1", "slave 4", "event 2 +73846"}},
      {"both timers: the nearer one, then what is left", 3,
       join({reg0(0x24, 0), reg0(0x25, 0), reg0(0x26, 0), reg0(0x27, 0x0F), fire(5), {{Op::STATUS, 0x03}}}),
       {"w0 24 00", "w0 25 00", "w0 26 00", "event 1 +18461", "w0 27 0F", "fire 1", "slave 4", "event 2 +18461",
        "fire 2", "slave 4", "event 3 +18461", "fire 3", "slave 4", "event 4 +18461", "fire 4", "slave 4",
        "event 5 +2", "fire 5", "slave 4", "event 6 +18459"}},
      {"0x27 = 0x03 twice: the second write changes nothing", 3,
       join({reg0(0x24, 0), reg0(0x25, 0), reg0(0x26, 0), reg0(0x27, 0x03), reg0(0x27, 0x03)}),
       {"w0 24 00", "w0 25 00", "w0 26 00", "event 1 +18461", "w0 27 03", "w0 27 03"}},
      {"a flag without its enable: no flag, no interrupt, counting on", 3,
       join({reg0(0x24, 0), reg0(0x25, 0), reg0(0x27, 0x01), fire(1), {{Op::STATUS, 0x00}}}),
       {"w0 24 00", "w0 25 00", "event 1 +18461", "w0 27 01", "fire 1", "event 2 +18461"}},
      {"0x27 = 0x30 clears both flags, the timers run on", 3,
       join({start_a, fire(1), {{Op::STATUS, 0x01}}, reg0(0x27, 0x35), {{Op::STATUS, 0x00}}, fire(1)}),
       {"w0 24 00", "w0 25 00", "event 1 +18461", "w0 27 05", "fire 1", "slave 4", "event 2 +18461", "w0 27 35",
        "fire 2", "slave 4", "event 3 +18461"}},
      {"a stale event does nothing", 3,
       join({start_a, reg0(0x27, 0x00), reg0(0x27, 0x05), {{Op::FIRE_STALE}}}),
       {"w0 24 00", "w0 25 00", "event 1 +18461", "w0 27 05", "w0 27 00", "event 2 +18461", "w0 27 05", "fire 1"}},
      {"0x0E and 0x0F are dropped; 0x0E reads the interrupt selection; 0xFF reads 1", 1,
       join({reg0(0x0F, 0x34), reg0(0x0E, 0x12),
             {{Op::READ0, 0x7F}, {Op::ADDR0, 0x0F}, {Op::READ0, 0xFF}, {Op::ADDR0, 0xFF}, {Op::READ0, 0x01}},
             reg0(0x44, 0x56), {{Op::READ0, 0x56}}}),
       {"w0 44 56"}},
      {"key-on bytes pass to the back end", 3, reg0(0x28, 0xF2), {"w0 28 F2"}},
      {"bank 1 selected, then written through bank 0: only the last data byte", 3,
       join({{{Op::ADDR1, 0x40}, {Op::DATA0, 0x99}, {Op::READ0, 0x99}}}), {}},
      {"bank 1: 0x00-0x11 to the ADPCM voice, 0x12-0x2F kept, from 0x30 to the back end", 3,
       join({reg1(0x10, 0x00), {{Op::STATUS, 0x08}}, reg1(0x11, 0x22), reg1(0x20, 0x33), {{Op::READ1, 0x33}},
             reg1(0x30, 0x44), reg1(0xB4, 0xC0)}),
       {"w1 30 44", "w1 B4 C0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_board(c.irq);
    run(c.ops);
    EXPECT_EQ(calls, c.calls);
  }
  // What bank 1 kept, in the image.
  std::vector<uint8_t> image = saved();
  // These checks read what the last case of the table left behind, so the bank 1 case has to stay
  // last. Bank 1 registers sit at 0x100 plus their number.
  EXPECT_EQ(image[0x111], 0x22);
  EXPECT_EQ(image[0x120], 0x33);
  EXPECT_EQ(image[0x1B4], 0xC0);
  // An ADPCM register write lands both in the image and in the voice's own registers.
  EXPECT_EQ(adpcm.reg[0x11], 0x22);
}

// Bank-1 and bank-0 latches read ADPCM memory at register 8, two reads behind.
TEST(Board, Register8ReadsAdpcmMemory) {
  fresh_board();
  // Two bytes are stored through register 8, then the mode and start address are set again to read
  // them back. The first two reads give 0 before 0xA1 appears. Moving the latch to bank 0's
  // register 8 in between does not disturb the sequence.
  run(join({reg1(0x0C, 0xFF), reg1(0x0D, 0xFF), reg1(0x04, 0xFF), reg1(0x05, 0xFF), reg1(0x00, 0x60),
            reg1(0x02, 0), reg1(0x03, 0), reg1(0x08, 0xA1), reg1(0x08, 0xB2), reg1(0x00, 0x20), reg1(0x02, 0),
            reg1(0x03, 0), {{Op::ADDR1, 0x08}, {Op::READ1, 0}, {Op::READ1, 0}, {Op::ADDR0, 0x08}, {Op::READ1, 0xA1},
            {Op::READ1, 0xB2}}, reg1(0x0F, 0x5A), {{Op::ADDR1, 0x0F}, {Op::READ1, 0x5A}}}));
}

TEST(Board, ResetLeavesTheImageOfAFreshChip) {
  fresh_board(2);
  // These writes disturb a timer, both banks, a key-on byte and the latch, so the comparison below
  // shows that the reset restores each of them.
  run(join({reg0(0x27, 0x03), reg0(0x30, 0x12), reg0(0x28, 0xF2), reg1(0x30, 0x34), {{Op::ADDR1, 0x44}}}));
  EXPECT_EQ(saved()[0x202], 0xF2);  // the key-on byte of channel number 2
  calls.clear();
  board_reset_registers();
  EXPECT_EQ(calls, std::vector<std::string>{"reset"});
  // Everything not set below must be zero, including the key-on bytes, the latch and the timer
  // fields.
  std::vector<uint8_t> want(REGISTER_IMAGE_SIZE, 0);
  want[0x07] = 0xBF;
  // The interrupt setting survives the reset in the top two bits: 2 << 6 | 0x3F is 0xBF.
  want[0x0E] = 2 << 6 | 0x3F;
  want[0x0F] = 0xFF;
  want[0xFF] = 0x01;
  for (uint32_t bank : {0x000u, 0x100u}) {
    for (uint32_t r = 0x30; r < 0x90; ++r) want[bank + r] = 0xFF;
    for (uint32_t r = 0xB4; r < 0xB8; ++r) want[bank + r] = 0xC0;
  }
  for (uint32_t r = 0x10; r < 0x20; ++r) want[r] = 0xFF;
  // Writing 0x03 to 0x27 queued one event. Only the lowest byte is filled in, so the comparison
  // needs an identifier below 256.
  want[0x210] = static_cast<uint8_t>(base_id + 1);  // the identifier of the last event goes on
  EXPECT_EQ(saved(), want);
}

// An event pending from before a reset stays stale after it.
TEST(Board, EventsFromBeforeAResetStayStale) {
  fresh_board();
  run(join({reg0(0x24, 0), reg0(0x25, 0), reg0(0x27, 0x05)}));
  board_reset_registers();
  // The old event is number 1 and the new one number 2. Had the numbering restarted at the reset,
  // both would carry the same identifier and the old one would be accepted.
  run(join({reg0(0x24, 0), reg0(0x25, 0), reg0(0x27, 0x05), {{Op::FIRE_STALE}}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"w0 24 00", "w0 25 00", "event 1 +18461", "w0 27 05", "reset", "w0 24 00",
                                             "w0 25 00", "event 2 +18461", "w0 27 05", "fire 1"}));
}

// A save and a load: the image comes back, the back end replays it and the
// timers go on from their remaining times under a new identifier.
TEST(Board, LoadReplaysAndRearmsTheTimers) {
  fresh_board();
  // One firing uses up a full period of A, which starts again at 18461, while B has 73846 - 18461
  // = 55385 left. The saved state must keep that remainder apart from B's full period.
  run(join({reg0(0x24, 0), reg0(0x25, 0), reg0(0x26, 0), reg0(0x27, 0x0F), fire(1), reg0(0x30, 0x71)}));
  const std::vector<uint8_t> blob = saved();
  EXPECT_EQ(u32_at(blob, 0x208), 0x30u);
  EXPECT_EQ(u32_at(blob, 0x210), base_id + 2);
  EXPECT_EQ(u32_at(blob, 0x214), 18461u);
  EXPECT_EQ(u32_at(blob, 0x218), 18461u);
  EXPECT_EQ(u32_at(blob, 0x21C), 73846u);
  EXPECT_EQ(u32_at(blob, 0x220), 18461u);
  EXPECT_EQ(u32_at(blob, 0x224), 73846u - 18461u);
  EXPECT_EQ(blob[0x20E], 0x01);
  // Two more firings use identifiers 3 and 4, then the timers are stopped and 0x30 is changed, so
  // the load has something to restore and its event becomes number 5.
  run(join({fire(2), reg0(0x27, 0x00), reg0(0x30, 0x00)}));
  calls.clear();
  board_load_registers(blob.data());
  EXPECT_EQ(calls, (std::vector<std::string>{"replay 0F", "event 5 +18461"}));
  std::vector<uint8_t> after = saved();
  std::copy_n(&blob[0x210], 4, &after[0x210]);  // the identifier moved on
  EXPECT_EQ(after, blob);
  // The events from before the load are stale.
  calls.clear();
  // The loop stops short of the newest entry, the one the load queued. An accepted event would log
  // an interrupt or a new request.
  for (size_t i = 0; i + 1 < events.size(); ++i) events[i].fn(events[i].id);
  EXPECT_TRUE(calls.empty());
  run(fire(1));
  EXPECT_EQ(calls, (std::vector<std::string>{"fire 5", "slave 4", "event 6 +18461"}));
}

// A state whose latch lies beyond the image is held inside it.
TEST(Board, LoadHoldsTheLatchInsideTheImage) {
  fresh_board();
  std::vector<uint8_t> blob = saved();
  // The latch becomes 0xFFFF, which the load must bring down to 0x1FF, the last register of bank
  // 1.
  blob[0x208] = 0xFF;
  blob[0x209] = 0xFF;
  blob[0x20C] = 0x66;
  board_load_registers(blob.data());
  EXPECT_EQ(u32_at(saved(), 0x208), 0x1FFu);
  calls.clear();
  // The latch now points into bank 1, so a bank 0 data write reaches no back end and is kept only
  // as the last data byte, which both read ports return.
  run({{Op::DATA0, 0x12}, {Op::READ0, 0x12}, {Op::READ1, 0x12}});
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace board_test
