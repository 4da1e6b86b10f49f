// The board's ports. Writes go to the software chip, bank 1 at 0x100 and
// above.
//
// Ports: OUT base+0 opn_addr0_write, base+2 opn_data0_write,
//        base+4 opn_addr1_write, base+6 opn_data1_write;
//        IN base+0 and base+4 opn_status_read, base+2 opn_data0_read,
//        base+6 opn_data1_read.
#include "plugins/whw/tonelia/board.h"

#include "plugins/whw/tonelia/tonelia.h"

namespace {

constexpr uint32_t PORT_ADDR0 = 0;
constexpr uint32_t PORT_DATA0 = 2;
constexpr uint32_t PORT_ADDR1 = 4;
constexpr uint32_t PORT_DATA1 = 6;
constexpr uint32_t BANK1 = 0x100;
constexpr uint8_t REG_CHIP_ID = 0xFF;
constexpr uint8_t CHIP_ID_YM2608 = 1;
constexpr uint8_t ABSENT = 0xFF;

// The selected register of each bank.
uint8_t latch[2];

void WHW_CALL opn_addr0_write(uint8_t value) { latch[0] = value; }

void WHW_CALL opn_addr1_write(uint8_t value) { latch[1] = value; }

// Interim until the register image and timers: data goes to the chip alone.
void WHW_CALL opn_data0_write(uint8_t value) { opna_write(tonelia.chip, latch[0], value); }

// Interim until the register image and the ADPCM unit: data goes to the chip alone.
void WHW_CALL opn_data1_write(uint8_t value) { opna_write(tonelia.chip, BANK1 + latch[1], value); }

// Interim until the board's timers: no flag is ever up.
uint8_t WHW_CALL opn_status_read() { return 0; }

// Interim until the register image: only the chip's identification answers.
uint8_t WHW_CALL opn_data0_read() { return latch[0] == REG_CHIP_ID ? CHIP_ID_YM2608 : ABSENT; }

// Interim until the register image and the ADPCM unit: nothing answers.
uint8_t WHW_CALL opn_data1_read() { return ABSENT; }

}  // namespace

void board_register_ports(HostBlock* host, uint32_t base) {
  host->set_out_handler(base + PORT_ADDR0, opn_addr0_write);
  host->set_out_handler(base + PORT_DATA0, opn_data0_write);
  host->set_out_handler(base + PORT_ADDR1, opn_addr1_write);
  host->set_out_handler(base + PORT_DATA1, opn_data1_write);
  host->set_in_handler(base + PORT_ADDR0, opn_status_read);
  host->set_in_handler(base + PORT_DATA0, opn_data0_read);
  host->set_in_handler(base + PORT_ADDR1, opn_status_read);
  host->set_in_handler(base + PORT_DATA1, opn_data1_read);
}
