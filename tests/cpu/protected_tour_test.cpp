// The protected-mode tour: a boot ROM that goes from the reset vector
// through protected mode, paging, interrupts and exceptions, ring 3, a
// call gate, V86 mode and task switches, checking itself on the way.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "tests/cpu/support/guest_machine.h"

namespace protected_tour_test {
namespace {

// The program's variables: the step in progress, the vector of an
// unexpected interrupt.
constexpr uint32_t VAR_STEP = 0x1000;
constexpr uint32_t VAR_VECTOR = 0x1004;
constexpr uint32_t TOUR_LIMIT = 20000;  // instructions; the tour takes far fewer

class ProtectedTour : public GuestMachine {
 protected:
  static void expect_passed() {
    EXPECT_EQ(reports, std::vector<uint32_t>{guest::PASS})
        << "the number is the failing step; step in progress " << (peek32(VAR_STEP) & 0xFF)
        << ", unexpected vector " << peek32(VAR_VECTOR) << std::hex << ", at " << cpu.seg_selector[CPU_SEG_CS]
        << ":" << cpu.eip;
    EXPECT_EQ(cpu.halt_adjust, 1u);  // stopped at the end
  }
};

TEST_F(ProtectedTour, GuestProgramPasses) {
  boot("protected_tour");
  run_instructions(TOUR_LIMIT);
  expect_passed();
}

// A record saved between any two slices, loaded into a CPU that has been
// reset, saves again byte for byte and resumes the tour: the descriptor
// tables, the task segment and the page directory are located again.
TEST_F(ProtectedTour, RecordSavedAnywhereResumesTheTour) {
  boot("protected_tour");
  std::vector<uint8_t> first(CPU_STATE_RECORD_SIZE);
  std::vector<uint8_t> second(CPU_STATE_RECORD_SIZE);
  for (uint32_t done = 0; done < TOUR_LIMIT && reports.empty(); done += 37) {
    run_instructions(37);
    cpu_save_state(first.data());
    cpu_interp_reset(0);
    cpu.gdt_host = cpu.idt_host = cpu.ldt_desc_host = cpu.tss_host = cpu.io_bitmap_host = cpu.page_dir_host = 0;
    cpu_load_state(first.data());
    cpu_save_state(second.data());
    ASSERT_EQ(first, second) << "after " << done << " instructions";
  }
  run_instructions(100);  // on to the final HLT
  expect_passed();
}

}  // namespace
}  // namespace protected_tour_test
