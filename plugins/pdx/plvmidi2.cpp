// plvmidi2: MIDI output to the host, fed by the MPU-401 and by the RS-232C
// port whose back end is RS-MIDI.
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/decimal_text.h"
#include "plugins/pdx/midi/midi_out.h"
#include "plugins/pdx/midi/mpu401.h"
#include "plugins/pdx/midi/rs_midi.h"
#include "plugins/pdx/serial/com_port.h"

// The host walks the list from its head, the reverse of this order. The
// devices find one another only once all are built (power-on and attach),
// so none needs another built first.
void addon_push_classes() {
  addon_class_push(&mpu401_class);
  addon_class_push(&midi_out_class);
  addon_class_push(&com_port_class);
  addon_class_push(&rs_midi_class);
}

const DecimalStyle addon_decimal_style = PLVMIDI2_DECIMAL_STYLE;
