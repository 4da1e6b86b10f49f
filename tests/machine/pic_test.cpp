#include "machine/pic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/interp/cpu.h"
#include "machine/cpu_facade.h"
#include "machine/io_bus.h"
#include "machine/state.h"
#include "support/temp_state_file.h"

namespace pic_test {
namespace {

struct Delivery {
  char core;  // 'i' interpreter, 'r' recompiler
  uint32_t vector;
  bool operator==(const Delivery&) const = default;
};
std::vector<Delivery> deliveries;

int interp_entry(uint32_t vector) {
  deliveries.push_back({'i', vector});
  return 1;
}
int rec_entry(uint32_t vector) {
  deliveries.push_back({'r', vector});
  return 1;
}

constexpr uint32_t MASTER_CMD = 0x00, MASTER_DATA = 0x02, SLAVE_CMD = 0x10, SLAVE_DATA = 0x12;
constexpr uint32_t OCW3_READ_IRR = 0x0A, OCW3_READ_ISR = 0x0B, EOI = 0x20;

class PicTest : public testing::Test {
 protected:
  void SetUp() override {
    io_map_init(nullptr, nullptr);
    pic_reset();
    pic_core_is_recompiler = false;
    pic_interp_irq_entry = interp_entry;
    pic_rec_irq_entry = rec_entry;
    deliveries.clear();
  }

  // The guest's initialisation of both controllers, leaving the masks as given.
  void init(uint8_t master_base, uint8_t slave_base, uint8_t master_mask = 0, uint8_t slave_mask = 0) {
    const uint32_t master[] = {0x19, master_base, 0x80, 0x1D, master_mask};
    const uint32_t slave[] = {0x19, slave_base, 0x07, 0x09, slave_mask};
    io_out(MASTER_CMD, 1, master[0]);
    for (int i = 1; i < 5; ++i) io_out(MASTER_DATA, 1, master[i]);
    io_out(SLAVE_CMD, 1, slave[0]);
    for (int i = 1; i < 5; ++i) io_out(SLAVE_DATA, 1, slave[i]);
  }

  // The vectors delivered by one service call (none or one).
  std::vector<uint32_t> service() {
    deliveries.clear();
    pic_service();
    std::vector<uint32_t> vectors;
    for (const Delivery& d : deliveries) vectors.push_back(d.vector);
    return vectors;
  }

  uint32_t read_isr(uint32_t cmd_port) {
    io_out(cmd_port, 1, OCW3_READ_ISR);
    return io_in(cmd_port, 1);
  }
  uint32_t read_irr(uint32_t cmd_port) {
    io_out(cmd_port, 1, OCW3_READ_IRR);
    return io_in(cmd_port, 1);
  }

  using V = std::vector<uint32_t>;
};

TEST_F(PicTest, ResetMasksEveryLine) {
  EXPECT_EQ(io_in(MASTER_DATA, 4), 0xFFFFFFFFu);
  EXPECT_EQ(io_in(SLAVE_DATA, 4), 0xFFFFFFFFu);
  EXPECT_EQ(pic_cpu_mode_mask, PIC_CHECK_IDLE);
  pic_raise_irq(0);
  pic_raise_irq(9);
  EXPECT_EQ(pic_cpu_mode_mask, PIC_CHECK_PENDING);
  EXPECT_EQ(service(), V{});
  EXPECT_EQ(read_irr(MASTER_CMD), 0x01u);  // the request waits, not lost

  io_out(MASTER_DATA, 1, 0xFE);
  EXPECT_EQ(io_in(MASTER_DATA, 4), 0xFFFFFFFEu);
  EXPECT_EQ(service(), V{0x00});
  EXPECT_EQ(read_irr(MASTER_CMD), 0x00u);
  EXPECT_EQ(read_isr(MASTER_CMD), 0x01u);
}

// A core whose delivery faulted (the entry answers 0) has not taken the
// interrupt: the request stays, nothing is in service, on either controller.
TEST_F(PicTest, RequestTheCoreDidNotTakeStaysRequested) {
  init(0x40, 0x48);
  pic_interp_irq_entry = [](uint32_t vector) {
    deliveries.push_back({'i', vector});
    return 0;
  };
  pic_raise_irq(3);
  pic_raise_irq(10);
  EXPECT_EQ(service(), V{0x43});
  EXPECT_EQ(read_irr(MASTER_CMD), 0x08u);
  EXPECT_EQ(read_isr(MASTER_CMD), 0x00u);
  pic_lower_irq(3);
  EXPECT_EQ(service(), V{0x4A});
  EXPECT_EQ(read_irr(SLAVE_CMD), 0x04u);
  EXPECT_EQ(read_isr(SLAVE_CMD), 0x00u);
  EXPECT_EQ(read_isr(MASTER_CMD), 0x00u);

  pic_interp_irq_entry = interp_entry;
  EXPECT_EQ(service(), V{0x4A});
  EXPECT_EQ(read_isr(SLAVE_CMD), 0x04u);
  EXPECT_EQ(read_isr(MASTER_CMD), 0x80u);
}

TEST_F(PicTest, RaiseAndLowerRequests) {
  pic_raise_irq(3);
  pic_raise_irq(3);
  pic_raise_irq(11);
  pic_raise_irq(16);  // no such line
  EXPECT_EQ(read_irr(MASTER_CMD), 0x08u);
  EXPECT_EQ(read_irr(SLAVE_CMD), 0x08u);
  pic_lower_irq(11);
  EXPECT_EQ(read_irr(SLAVE_CMD), 0x00u);
  EXPECT_EQ(read_irr(MASTER_CMD), 0x08u);
  pic_lower_irq(3);
  EXPECT_EQ(read_irr(MASTER_CMD), 0x00u);
}

TEST_F(PicTest, FullyNestedPriorityWithNonSpecificEoi) {
  init(0x40, 0x48);
  pic_raise_irq(3);
  EXPECT_EQ(service(), V{0x43});
  pic_raise_irq(5);
  EXPECT_EQ(service(), V{});  // lower than the line in service
  pic_raise_irq(3);
  EXPECT_EQ(service(), V{});  // equal to it
  pic_lower_irq(3);
  pic_raise_irq(1);
  EXPECT_EQ(service(), V{0x41});
  EXPECT_EQ(read_isr(MASTER_CMD), 0x0Au);
  io_out(MASTER_CMD, 1, EOI);
  EXPECT_EQ(read_isr(MASTER_CMD), 0x08u);
  EXPECT_EQ(service(), V{});
  io_out(MASTER_CMD, 1, EOI);
  EXPECT_EQ(read_isr(MASTER_CMD), 0x00u);
  EXPECT_EQ(service(), V{0x45});
  io_out(MASTER_CMD, 1, EOI);
  io_out(MASTER_CMD, 1, EOI);  // nothing in service: no effect
  EXPECT_EQ(read_isr(MASTER_CMD), 0x00u);
}

TEST_F(PicTest, EveryEoiFormClearsTheHighestPriorityInService) {
  for (uint32_t command : {0x20u, 0x65u, 0xA0u, 0xE7u, 0x60u}) {
    SetUp();
    init(0x40, 0x48);
    pic_raise_irq(5);
    service();
    pic_raise_irq(2);
    service();
    ASSERT_EQ(read_isr(MASTER_CMD), 0x24u);
    io_out(MASTER_CMD, 1, command);
    EXPECT_EQ(read_isr(MASTER_CMD), 0x20u) << std::hex << command;
  }
}

TEST_F(PicTest, SlaveDeliveryThroughTheCascade) {
  init(0x40, 0x48);
  pic_raise_irq(12);
  EXPECT_EQ(service(), V{0x4C});
  EXPECT_EQ(read_isr(MASTER_CMD), 0x80u);
  EXPECT_EQ(read_isr(SLAVE_CMD), 0x10u);
  EXPECT_EQ(read_irr(SLAVE_CMD), 0x00u);

  // Only master ISR bit 7 set: a higher slave line gets through, a lower
  // one waits, and every master line outranks the cascade.
  pic_raise_irq(14);
  EXPECT_EQ(service(), V{});
  pic_raise_irq(9);
  EXPECT_EQ(service(), V{0x49});
  pic_raise_irq(6);
  EXPECT_EQ(service(), V{0x46});
  pic_raise_irq(8);
  EXPECT_EQ(service(), V{});  // master line 6 in service holds the slave back
  io_out(MASTER_CMD, 1, EOI);  // line 6 done
  EXPECT_EQ(service(), V{0x48});
}

TEST_F(PicTest, MasterMaskBit7DoesNotStopTheSlave) {
  init(0x40, 0x48, 0x80, 0x00);
  pic_raise_irq(10);
  EXPECT_EQ(service(), V{0x4A});
}

TEST_F(PicTest, MaskedSlaveLinesWait) {
  init(0x40, 0x48, 0x00, 0x04);
  pic_raise_irq(10);
  EXPECT_EQ(service(), V{});
  io_out(SLAVE_DATA, 1, 0x00);
  EXPECT_EQ(service(), V{0x4A});
}

TEST_F(PicTest, VectorIsBasePlusLineInEightBits) {
  struct Case {
    uint8_t master_base, slave_base;
    uint32_t line;
    uint32_t vector;
  };
  const Case cases[] = {
      {0x40, 0x48, 11, 0x4B},
      {0x08, 0x70, 0, 0x08},
      {0x0C, 0x70, 2, 0x0E},  // the base's low bits are not cleared
      {0xFC, 0x70, 5, 0x01},
      {0x08, 0xFD, 15, 0x04},
  };
  for (const Case& c : cases) {
    SetUp();
    init(c.master_base, c.slave_base);
    pic_raise_irq(c.line);
    EXPECT_EQ(service(), V{c.vector}) << c.line;
  }
}

TEST_F(PicTest, ActiveCoreReceivesTheVector) {
  init(0x40, 0x48);
  pic_raise_irq(1);
  pic_service();
  pic_core_is_recompiler = true;
  pic_raise_irq(0);
  pic_service();
  const std::vector<Delivery> expected = {{'i', 0x41}, {'r', 0x40}};
  EXPECT_EQ(deliveries, expected);
}

TEST_F(PicTest, Ocw3SelectsTheStatusRegister) {
  init(0x40, 0x48);
  pic_raise_irq(2);
  service();
  pic_raise_irq(4);  // IRR 0x10, ISR 0x04
  struct Case {
    uint32_t command;
    uint32_t status;
  };
  const Case cases[] = {
      {0x0B, 0x04},  // read ISR
      {0x09, 0x04},  // bit 1 clear: selection unchanged
      {0x0A, 0x10},  // read IRR
      {0x4C, 0x10},  // poll and special mask bits leave the selection
      {0x6B, 0x04},
  };
  for (const Case& c : cases) {
    io_out(MASTER_CMD, 1, c.command);
    EXPECT_EQ(io_in(MASTER_CMD, 1), c.status) << std::hex << c.command;
  }
  EXPECT_EQ(io_in(SLAVE_CMD, 1), 0u);  // the slave keeps its own selection
}

TEST_F(PicTest, Icw1KeepsMaskRequestsAndSelection) {
  init(0x40, 0x48, 0xF0, 0xFF);
  pic_raise_irq(2);
  service();
  pic_raise_irq(3);
  io_out(MASTER_CMD, 1, OCW3_READ_ISR);
  io_out(MASTER_CMD, 1, 0x11);  // ICW1
  EXPECT_EQ(io_in(MASTER_DATA, 4), 0xFFFFFFF0u);
  EXPECT_EQ(io_in(MASTER_CMD, 1), 0x04u);  // still ISR
  // The three data writes are ICW2 to ICW4 whatever their value; only the
  // fourth is a mask.
  io_out(MASTER_DATA, 1, 0x20);
  io_out(MASTER_DATA, 1, 0xFF);
  io_out(MASTER_DATA, 1, 0xFF);
  EXPECT_EQ(io_in(MASTER_DATA, 4), 0xFFFFFFF0u);
  io_out(MASTER_DATA, 1, 0x00);
  EXPECT_EQ(io_in(MASTER_DATA, 4), 0xFFFFFF00u);
  io_out(MASTER_CMD, 1, EOI);
  EXPECT_EQ(service(), V{0x23});
}

TEST_F(PicTest, ResetStateForgetsTheProgramming) {
  init(0x40, 0x48);
  pic_raise_irq(1);
  pic_service();
  pic_reset_state();
  EXPECT_EQ(pic_cpu_mode_mask, PIC_CHECK_IDLE);
  EXPECT_EQ(io_in(MASTER_DATA, 4), 0xFFFFFFFFu);
  EXPECT_EQ(read_isr(MASTER_CMD), 0u);
  io_out(MASTER_DATA, 1, 0x00);
  pic_raise_irq(1);
  EXPECT_EQ(service(), V{0x01});  // vector base back to 0
}

// The 21 chunk fields as the file holds them.
std::vector<uint32_t> saved_fields(TempStateFile& file) {
  EXPECT_EQ(file.save(pic_save_state), STATE_OK);
  EXPECT_TRUE(file.reopen_for_reading());
  StateChunkHeader header;
  EXPECT_TRUE(state_find_chunk("PIC", &header));
  EXPECT_EQ(header.length, PIC_STATE_SIZE);
  EXPECT_EQ(header.version, 0);
  const std::vector<uint8_t> record = file.read_record("PIC", PIC_STATE_SIZE);
  StateReader r(record);
  std::vector<uint32_t> fields;
  for (int i = 0; i < 21; ++i) fields.push_back(r.u32());
  return fields;
}

int load_fields(TempStateFile& file, const std::vector<uint32_t>& fields, uint8_t version = 0) {
  StateWriter w;
  for (uint32_t f : fields) w.u32(f);
  return file.load_chunk("PIC", w.data(), version, pic_load_state);
}

TEST_F(PicTest, ChunkLayoutAndRoundTrip) {
  TempStateFile file;
  init(0x40, 0x48, 0x12, 0x34);
  pic_raise_irq(3);
  pic_service();
  pic_raise_irq(6);
  pic_raise_irq(13);
  io_out(MASTER_CMD, 1, OCW3_READ_ISR);
  io_out(SLAVE_CMD, 1, 0x68);  // special mask on
  io_out(SLAVE_CMD, 1, 0x11);  // the slave stops in the middle of its initialisation
  io_out(SLAVE_DATA, 1, 0x50);

  const std::vector<uint32_t> expected = {
      PIC_CHECK_PENDING, 0x40, 0x50, 1, 0, 0xFFFFFF12, 0xFFFFFF34, 0xED, 0xCB, 0x40, 0x08, 0x20, 0x00,
      0, 2, 1, 0, 0, 0, 0, 1,
  };
  const std::vector<uint32_t> fields = saved_fields(file);
  EXPECT_EQ(fields, expected);

  pic_reset_state();
  EXPECT_EQ(load_fields(file, fields), STATE_OK);
  EXPECT_EQ(saved_fields(file), expected);

  // The loaded slave resumes its initialisation: ICW3, ICW4, then the mask.
  io_out(SLAVE_DATA, 1, 0x07);
  io_out(SLAVE_DATA, 1, 0x01);
  io_out(SLAVE_DATA, 1, 0x00);
  EXPECT_EQ(io_in(SLAVE_DATA, 4), 0xFFFFFF00u);
  io_out(MASTER_CMD, 1, EOI);
  EXPECT_EQ(service(), V{0x46});
  io_out(MASTER_CMD, 1, EOI);
  EXPECT_EQ(service(), V{0x55});
}

TEST_F(PicTest, LoadMasksEveryFieldToItsWidth) {
  TempStateFile file;
  const std::vector<uint32_t> crafted = {
      PIC_CHECK_IDLE, 0x1F0, 0xFFFFFF48, 7, 0xFFFFFFFE, 0x00000012, 0x12345678, 0xFFFFFFFF, 0x100,
      0xFFFF0102, 0x80000000, 0xFFFFFF00, 0x3FF, 0xFFFFFFFD, 6, 2, 3, 0xFFFFFFFF, 4, 5, 0x10,
  };
  const std::vector<uint32_t> masked = {
      PIC_CHECK_IDLE, 0xF0, 0x48, 1, 0, 0xFFFFFF12, 0xFFFFFF78, 0xED, 0x87,
      0x02, 0x00, 0x00, 0xFF, 1, 2, 0, 1, 1, 0, 1, 0,
  };
  EXPECT_EQ(load_fields(file, crafted), STATE_OK);
  EXPECT_EQ(saved_fields(file), masked);
}

// A mask write while the interpreter runs makes it look for an interrupt
// after the current instruction; the recompiler asks once per slice anyway.
TEST_F(PicTest, MaskWriteRearmsTheInterpretersCheck) {
  for (bool recompiler : {false, true}) {
    SCOPED_TRACE(recompiler);
    pic_core_is_recompiler = recompiler;
    cpu_mode |= CPU_MODE_NO_IRQ_CHECK;
    io_out(MASTER_DATA, 1, 0xFE);
    EXPECT_EQ((cpu_mode & CPU_MODE_NO_IRQ_CHECK) == 0, !recompiler);
    cpu_mode |= CPU_MODE_NO_IRQ_CHECK;
    io_out(SLAVE_DATA, 1, 0xFE);
    EXPECT_EQ((cpu_mode & CPU_MODE_NO_IRQ_CHECK) == 0, !recompiler);
    // Other data-port writes (the ICWs) do not.
    cpu_mode |= CPU_MODE_NO_IRQ_CHECK;
    io_out(MASTER_CMD, 1, 0x19);
    io_out(MASTER_DATA, 1, 0x40);
    EXPECT_NE(cpu_mode & CPU_MODE_NO_IRQ_CHECK, 0u);
    pic_reset();
  }
}

TEST_F(PicTest, LoadedMaskDecidesWhichLinesAreDelivered) {
  TempStateFile file;
  // Master: base 0x40, line 3 masked but marked enabled, line 3 and line 4
  // requested; slave: base 0x48, line 9 masked but enabled and requested.
  std::vector<uint32_t> fields(21, 0);
  fields[0] = PIC_CHECK_PENDING;
  fields[1] = 0x40;
  fields[2] = 0x48;
  fields[5] = 0xFFFFFF08;
  fields[6] = 0xFFFFFF02;
  fields[7] = 0xFF;
  fields[8] = 0xFF;
  fields[9] = 0x18;
  fields[11] = 0x02;
  ASSERT_EQ(load_fields(file, fields), STATE_OK);
  EXPECT_EQ(service(), V{0x44});
  io_out(MASTER_CMD, 1, EOI);
  EXPECT_EQ(service(), V{});
  io_out(MASTER_DATA, 1, 0x00);
  EXPECT_EQ(service(), V{0x43});
}

TEST_F(PicTest, LoadRefusesABadCheckWord) {
  TempStateFile file;
  init(0x40, 0x48, 0x12, 0x34);
  std::vector<uint32_t> good(21, 0);
  good[0] = PIC_CHECK_PENDING;
  struct Case {
    uint32_t check;
    uint8_t version;
    int result;
  };
  const Case cases[] = {
      {0x00000000, 0, STATE_ERR_INTERNAL},
      {0xFFFFFEFF, 0, STATE_ERR_INTERNAL},
      {0xFFFFFDFE, 0, STATE_ERR_INTERNAL},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> fields = good;
    fields[0] = c.check;
    EXPECT_EQ(load_fields(file, fields, c.version), c.result) << std::hex << c.check;
    EXPECT_EQ(pic_cpu_mode_mask, PIC_CHECK_IDLE);
    EXPECT_EQ(io_in(MASTER_DATA, 4), 0xFFFFFF12u);
    EXPECT_EQ(io_in(SLAVE_DATA, 4), 0xFFFFFF34u);
  }
}

}  // namespace
}  // namespace pic_test
